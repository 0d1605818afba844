#pragma once
// The floor for our file formats: only the bytes a command must move and
// the flushes and renames that make it durable, straight over POSIX. Add
// takes the free slot (rewriting the free-slot file), writes the record and
// flushes it, then reads the whole index in one call and writes the new one
// in one call through TEMP.TMP, flushed, renamed over, directory flushed.
// Delete does the same for the index and appends the slot to the free-slot
// file. No lock, no status, no checks; the reading commands read the
// entries they show and the probes of the binary search.

#include "BenchBook.h"
#include "Contender.h"

#include <cstdint>
#include <string>
#include <vector>

class FloorContender : public Contender {
public:
    FloorContender(const std::string& directory, const BookNames& names);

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

    std::string directory_;
    const BookNames& names_;
    std::int64_t position_ = 0;
    std::vector<unsigned char> index_;
    std::vector<unsigned char> freeSlots_;
};
