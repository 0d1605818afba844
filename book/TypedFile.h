#pragma once
// A file of fixed-size records over a POSIX descriptor: the record files of
// the book (the data file of 512-byte TRegistro, the index and the free-slot
// file of 4-byte little-endian integers).
//
// Positions and sizes count whole records; a trailing partial record does
// not count. Moving past the end is allowed; reading there raises "Read
// beyond end of file", writing there extends the file. Byte offsets are
// 64-bit. Every operation is checked and raises EInOutError; nothing else is
// thrown. The destructor closes a file still open without checking, so no
// descriptor outlives the command that opened it.

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

class TypedFile {
public:
    explicit TypedFile(std::size_t recordSize)
        : recordSize_(recordSize)
    {
    }
    ~TypedFile() { closeQuietly(); }
    TypedFile(const TypedFile&) = delete;
    TypedFile& operator=(const TypedFile&) = delete;

    // Gives the file its name; done once, before the first open.
    void assign(std::string path) { path_ = std::move(path); }
    const std::string& path() const { return path_; }
    std::size_t recordSize() const { return recordSize_; }

    // Opens the existing file for reading and writing, at record 0. A book
    // file is never a link, a FIFO or a device: each open here refuses to
    // follow a link, never blocks, and checks that it opened a regular file.
    void open();
    // Opens the existing file read-only, at record 0.
    void openReadOnly();
    // Either open, or false when there is no such file (ENOENT).
    bool openIfExists(bool forWriting);
    // Opens the file for reading and writing, creating it empty when it does
    // not exist; an existing file is never truncated.
    void openCreating();
    // Creates a new file that must not exist yet, not following a link
    // planted at its name.
    void createExclusive(mode_t mode);
    // Closes the file and opens it again as it was opened, at record 0.
    void reopen();
    // After another file was renamed over this one's name: the file is
    // opened again for reading and writing only when it is next used, and
    // its size is known to be bytes.
    void reopenWhenUsed(std::int64_t bytes);
    int descriptor();

    // Closes the file; a close that reports an error (a network file system
    // may report a failed write here) raises it.
    void close();
    void closeQuietly() noexcept;

    void seek(std::int64_t record) { position_ = record; }
    // The size in whole records. Asked of the file once per open; this
    // file's own writes keep it current.
    std::int64_t size();
    std::int64_t byteSize();
    // The file's status as it was opened (mode, owner, group): asked once.
    const struct stat& status();
    // Whether a byte can be read at the size the file's status gave: a size
    // that lags behind the file (a share's client that kept an old one).
    bool holdsBytesPastItsSize();
    // Reads up to maxBytes from byte 0 in one call; returns how many came.
    // Fewer than maxBytes means the whole file, whose size is then known.
    std::int64_t readStart(void* buffer, std::int64_t maxBytes);

    // Reads or writes count whole records at the position and moves past them.
    void read(void* records, std::int64_t count = 1);
    void write(const void* records, std::int64_t count = 1);
    // Flushes the file's data to the disk.
    void sync();

    // Reads or writes one 32-bit little-endian integer record.
    std::int32_t readInt32();
    void writeInt32(std::int32_t value);

    // The size in bytes of the file at path (not following a link), or -1
    // when there is none.
    static std::int64_t byteSize(const std::string& path);
    static void remove(const std::string& path);
    static void rename(const std::string& from, const std::string& to);

private:
    // Opens with flags, and refuses what is not a regular file. checked
    // tells whether to ask the file's status at once, from the server on a
    // share (a reader asks only when it needs the size: every such question
    // is a round trip); else its type is taken from what the open told the
    // client, which costs none.
    void openWith(int flags, mode_t mode, bool checked = true);
    void refuseIfNotRegular();
    void ensureOpen();
    void askStatus();
    off_t byteOffset(std::int64_t record) const;

    std::size_t recordSize_;
    std::string path_;
    int fd_ = -1;
    bool reopenPending_ = false;
    int flags_ = 0; // how it was last opened
    bool checked_ = true;
    std::int64_t position_ = 0;
    std::int64_t bytes_ = -1; // -1: not asked yet
    bool statusKnown_ = false;
    struct stat status_ { };
};

// 32-bit little-endian integers, whatever the host's byte order.
void storeInt32LE(std::int32_t value, unsigned char* bytes);
std::int32_t loadInt32LE(const unsigned char* bytes);
