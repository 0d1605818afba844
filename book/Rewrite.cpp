#include "Rewrite.h"

#include "EInOutError.h"
#include "FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

constexpr std::size_t CopyBlockBytes = 256 * 1024;

mode_t permissionsOf(TypedFile& file)
{
    struct stat info {};
    checkErrno(fileSystem().fstat(file.descriptor(), &info));
    return info.st_mode & 07777;
}

}  // namespace

std::string directoryOf(const std::string& path) { return path.substr(0, path.find_last_of('/') + 1); }

ScratchRewrite::ScratchRewrite(TypedFile& target, const std::string& scratchPath)
    : target_(target), scratch_(target.recordSize())
{
    const mode_t mode = permissionsOf(target);
    scratch_.assign(scratchPath);
    scratch_.createExclusive(mode);
    // The umask may have taken bits away; every user who could open the book
    // must still be able to.
    try {
        checkErrno(fileSystem().fchmod(scratch_.descriptor(), mode));
    } catch (...) {
        scratch_.closeQuietly();
        fileSystem().unlink(scratchPath);
        throw;
    }
}

ScratchRewrite::~ScratchRewrite()
{
    if (!renamed_) {
        scratch_.closeQuietly();
        fileSystem().unlink(scratch_.path());
    }
}

void ScratchRewrite::commit()
{
    const std::int64_t written = scratch_.byteSize();
    scratch_.sync();
    scratch_.close();
    target_.close();
    TypedFile::rename(scratch_.path(), target_.path());
    renamed_ = true;
    checkErrno(fileSystem().fsyncDirectory(directoryOf(target_.path())));
    target_.reopenWhenUsed(written);
}

void rewriteThroughScratch(TypedFile& target, const std::string& scratchPath, const std::function<void(TypedFile&)>& fill)
{
    ScratchRewrite rewrite(target, scratchPath);
    fill(rewrite.scratch());
    rewrite.commit();
}

void copyRecords(TypedFile& from, TypedFile& to, std::int64_t count, const KeepAlive& keepAlive,
                    const BlockInspector& inspect)
{
    const auto perBlock = static_cast<std::int64_t>(CopyBlockBytes / from.recordSize());
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min(count, perBlock)) * from.recordSize());
    while (count > 0) {
        std::int64_t n = std::min(count, perBlock);
        from.read(buffer.data(), n);
        if (inspect) {
            inspect(buffer.data(), n);
        }
        to.write(buffer.data(), n);
        count -= n;
        if (keepAlive) {
            keepAlive();
        }
    }
}

bool readInBlocks(TypedFile& file, const BlockReader& inspect, const KeepAlive& keepAlive)
{
    const auto perBlock = static_cast<std::int64_t>(CopyBlockBytes / file.recordSize());
    const std::int64_t total = file.size();
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min(total, perBlock)) * file.recordSize());
    file.seek(0);
    for (std::int64_t done = 0; done < total;) {
        const std::int64_t n = std::min(total - done, perBlock);
        file.read(buffer.data(), n);
        if (!inspect(buffer.data(), n)) {
            return false;
        }
        done += n;
        if (keepAlive) {
            keepAlive();
        }
    }
    return true;
}
