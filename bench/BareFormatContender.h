#pragma once
// Our file formats' own sequence, bare: the bytes a command must move and
// the flushes and renames that make it durable, as our store does them, but
// straight over POSIX, in the fastest way this machine has for the copies,
// without the writer lock, the status calls and the checks. Not a floor of
// the disk (PhysicalFloor.h is): what our formats cost at the least. Add takes the free slot (rewriting the
// free-slot file, its directory flush left to the index rename), writes the
// record and flushes it, then copies the old index into TEMP.TMP with the
// new entry written in its place, flushed, renamed over, directory flushed. Delete does the same for the index and
// appends the slot to the free-slot file. The copies use the strategy that
// copied this book's index fastest when the contender was made:
// copy_file_range (the kernel copies, no buffer in the program) or
// pread/pwrite in blocks of 64 KiB, 256 KiB or 1 MiB. No lock, no status,
// no checks; the reading commands read the entries they show and the probes
// of the binary search.

#include "BenchBook.h"
#include "Contender.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class BareFormatContender : public Contender {
public:
    BareFormatContender(const std::string& directory, const BookNames& names);
    // The copy strategy chosen: "copy_file_range", "pread/pwrite, 256 KiB blocks".
    std::string strategy() const;

    void prepareAdd(const std::string& name) override { position_ = names_.positionOf(name); }
    void add(const std::string& name) override;
    void prepareDelete(const std::string& name) override { position_ = names_.positionOf(name); }
    void remove(const std::string& name) override;
    void search(const std::string& prefix) override;
    void prepareNext() override;
    void next() override;
    void startUp() override;

private:
    std::string path(const char* name) const { return directory_ + name; }
    std::int32_t takeFreeSlot();
    // Copies count bytes of from at fromOffset into to at toOffset.
    void copy(int from, off_t fromOffset, int to, off_t toOffset, off_t count);
    void chooseStrategy();

    std::string directory_;
    const BookNames& names_;
    std::int64_t position_ = 0;
    std::size_t blockBytes_ = 0; // 0: copy_file_range
    std::vector<unsigned char> buffer_;
};
