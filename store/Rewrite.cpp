/*
 * Swaps a file of records for a newly built one and provides the block copy that can fill it. The
 * order of steps carries the guarantee: the new content is flushed before the rename, the
 * directory after it. Until the rename, a guard object owns the clean-up of the scratch file.
 */
#include "Rewrite.h"

#include "EInOutError.h"
#include "FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

constexpr std::size_t CopyBlockBytes = 256 * 1024;

// Removes the scratch file unless the rewrite got as far as renaming it.
class ScratchGuard {
public:
    explicit ScratchGuard(TypedFile& scratch) : scratch_(scratch) {}
    ~ScratchGuard()
    {
        if (!committed_) {
            scratch_.closeQuietly();
            fileSystem().unlink(scratch_.path());
        }
    }
    void commit() { committed_ = true; }

private:
    TypedFile& scratch_;
    bool committed_ = false;
};

mode_t permissionsOf(const TypedFile& file)
{
    struct stat info {};
    checkErrno(fileSystem().fstat(file.descriptor(), &info));
    return info.st_mode & 07777;
}

}  // namespace

// Without a '/', npos + 1 wraps to 0 and the result is empty; "/a/b.x" gives "/a/".
std::string DiretorioDe(const std::string& path) { return path.substr(0, path.find_last_of('/') + 1); }

void Reescreve(TypedFile& target, const std::string& scratchPath, const std::function<void(TypedFile&)>& fill)
{
    if (fileSystem().unlink(scratchPath) < 0 && errno != ENOENT) {
        throw EInOutError::fromErrno(errno);
    }
    mode_t mode = permissionsOf(target);
    TypedFile scratch(target.recordSize());
    scratch.assign(scratchPath);
    scratch.createExclusive(mode);
    // Built only once the exclusive creation has succeeded, so a failed creation unlinks nothing.
    ScratchGuard guard(scratch);
    // The umask may have taken bits away; every user who could open the book
    // must still be able to.
    checkErrno(fileSystem().fchmod(scratch.descriptor(), mode));
    fill(scratch);
    scratch.sync();
    scratch.close();

    target.close();
    TypedFile::rename(scratchPath, target.path());
    guard.commit();
    checkErrno(fileSystem().fsyncDirectory(DiretorioDe(target.path())));
    target.open();
}

void CopiaRegistros(TypedFile& from, TypedFile& to, std::int64_t count, const MantemVivo& keepAlive)
{
    // With records of 4 bytes a block holds 65536 of them: 100000 records go as 65536 and then
    // 34464. A count of zero copies nothing, and keepAlive also runs after the last block.
    const auto perBlock = static_cast<std::int64_t>(CopyBlockBytes / from.recordSize());
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min(count, perBlock)) * from.recordSize());
    while (count > 0) {
        std::int64_t n = std::min(count, perBlock);
        from.read(buffer.data(), n);
        to.write(buffer.data(), n);
        count -= n;
        if (keepAlive) {
            keepAlive();
        }
    }
}
