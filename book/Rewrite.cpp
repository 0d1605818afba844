#include "Rewrite.h"

#include "Book.h"
#include "BookFileError.h"
#include "EInOutError.h"
#include "FileSystem.h"
#include "LeftoverNotice.h"
#include "ShareClient.h"
#include "ShareTraits.h"
#include "WriterLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t CopyBlockBytes = 256 * 1024;

// How often, and how far apart, a rename that the file system refuses
// (EACCES, EBUSY) is tried before the refusal counts: about two seconds,
// longer than an SMB client keeps a closed file open (closetimeo).
constexpr int RenameAttempts = 20;
constexpr std::chrono::milliseconds RenamePause { 100 };

// A share may refuse a rename over a file that another program of this
// machine holds open, for as long as it holds it (docs/shares.md).
bool refusedForAMoment(int error)
{
    return meaningOf(error, FileCall::Rename) == ErrorMeaning::RefusedForAMoment;
}

// What the umask of this process takes away from a new file's mode.
mode_t umaskTakes(mode_t mode)
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mode & mask;
}

std::string fileNameOf(const std::string& path)
{
    return path.substr(path.find_last_of('/') + 1);
}

// Gives the new file the old one's group. A new file takes the creator's
// group in a directory without the setgid bit, and a book shared by a group
// would then be closed to the other members. A member may give a file of its
// own any group it belongs to; when even that fails, the change is refused,
// unless the group's bits give nothing the others' do not.
// Returns whether the group was changed.
bool keepGroup(int fd, const struct stat& old, const std::string& targetPath)
{
    FileSystem& fs = fileSystem();
    struct stat made { };
    checkErrno(fs.fstatOfCreated(fd, &made));
    if (made.st_gid == old.st_gid) {
        return false;
    }
    if (fs.fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0) {
        return true;
    }
    const int error = errno;
    const mode_t groupBits = (old.st_mode >> 3) & 07;
    const mode_t otherBits = old.st_mode & 07;
    if ((groupBits & ~otherBits) != 0) {
        throw EBookFileError(
            EBookFileError::Reason::GroupNotKept, error, fileNameOf(targetPath), old.st_uid, old.st_gid);
    }
    return false;
}

// Whether the file a failed rename was to replace is still there. A client
// that replaces a file by deleting it and then renaming may fail between the
// two: the old file is gone, and the scratch file is the last complete copy.
bool targetStillThere(const std::string& target)
{
    struct stat info { };
    return fileSystem().lstat(target, &info) == 0 || meaningOf(errno, FileCall::LookUp) != ErrorMeaning::Missing;
}

// Renames from to to, trying again (RenameAttempts in all) while tryAgain
// says so of the failure; returns 0, or the errno of the last try.
int renameTryingAgain(const std::string& from, const std::string& to, const std::function<bool(int)>& tryAgain)
{
    for (int attempt = 1;; ++attempt) {
        if (fileSystem().rename(from, to) == 0) {
            return 0;
        }
        const int error = errno;
        if (attempt == RenameAttempts || !tryAgain(error)) {
            return error;
        }
        std::this_thread::sleep_for(RenamePause);
    }
}

// Moves the file at target to target + ".OLD", over any earlier one, trying
// again while the share refuses for a moment; returns the new path.
std::string moveAside(const std::string& target)
{
    const std::string aside = target + ".OLD";
    if (const int error = renameTryingAgain(target, aside, refusedForAMoment)) {
        throw EInOutError::fromErrno(error);
    }
    return aside;
}

thread_local std::uint64_t scratchFilesMade = 0;

constexpr const char* StaleScratchSuffix = ".stale";

// How often, and how far apart, the scratch file is created again where a
// leftover removed keeps its name: about two seconds, longer than an SMB
// client keeps a closed file open (closetimeo).
constexpr int LeftoverLooks = 20;
constexpr std::chrono::milliseconds LeftoverPause { 100 };

// Creates the scratch file; one that a change cut short left at its name is
// removed first, only once the create finds it: when there is none, as
// almost always, that costs no call (a round trip on a share). On SMB a
// removed file that another machine still holds open keeps its name (its
// delete is pending) until that machine closes it, and a machine switched
// off in the middle of a change holds it until the server drops its
// connection, which may take hours: there the leftover goes aside first
// (removeLeftoverScratch). Where that cannot be done, past a moment, the
// change stops and says which file stays, and why.
void createScratch(TypedFile& scratch, mode_t mode)
{
    for (int look = 0;; ++look) {
        try {
            scratch.createExclusive(mode);
            break;
        } catch (const EInOutError& error) {
            if (meaningOf(error.code(), FileCall::CreateExclusive) != ErrorMeaning::AlreadyThere) {
                throw;
            }
        }
        if (look == LeftoverLooks) {
            throw EBookFileError(EBookFileError::Reason::HeldOpenElsewhere, EACCES, fileNameOf(scratch.path()));
        }
        if (look > 0) {
            std::this_thread::sleep_for(LeftoverPause);
        }
        removeLeftoverScratch(scratch.path());
    }
    ++scratchFilesMade;
}

} // namespace

std::uint64_t scratchFilesCreated()
{
    return scratchFilesMade;
}

std::string directoryOf(const std::string& path)
{
    return path.substr(0, path.find_last_of('/') + 1);
}

namespace {

// Frees the name of a leftover at path by moving it to a name no other copy
// uses (TEMP.TMP.<token>.stale), then removes that name: on a share where
// a removed file keeps its name while another machine holds it open (one
// switched off, until the server drops it), the name aside stays instead,
// pending deletion, where no copy looks for it, and a later change that
// takes over a stopped copy's lock removes it (removeWhatAStoppedChangeLeft).
// Returns true when none was there (one call, as the plain removal's);
// false, the leftover left at path, when it cannot be moved, or is a
// directory with files in it: the plain removal then says why.
bool movedAsideAndRemoved(const std::string& path)
{
    FileSystem& fs = fileSystem();
    const std::string aside = path + "." + LockHolder::self().nonce + StaleScratchSuffix;
    if (fs.rename(path, aside) != 0) {
        return meaningOf(errno, FileCall::Rename) == ErrorMeaning::Missing;
    }
    if (fs.unlink(aside) == 0) {
        return true;
    }
    int error = errno;
    if (error == EISDIR || error == EPERM) {
        if (fs.rmdir(aside) == 0) {
            return true;
        }
        error = errno;
        if (meaningOf(error, FileCall::Remove) == ErrorMeaning::NotEmpty && fs.rename(aside, path) == 0) {
            return false;
        }
    }
    tellLeftoverKept(fileNameOf(aside), error);
    return true;
}

} // namespace

void removeLeftoverScratch(const std::string& path)
{
    FileSystem& fs = fileSystem();
    if (fs.shareTraits(directoryOf(path)).removedOpenFilesKeepTheirName && movedAsideAndRemoved(path)) {
        return;
    }
    const auto gone = [](int error, FileCall call) { return meaningOf(error, call) == ErrorMeaning::Missing; };
    if (fs.unlink(path) == 0 || gone(errno, FileCall::Remove)) {
        return;
    }
    int error = errno;
    struct stat info { };
    if (fs.lstat(path, &info) < 0) {
        if (gone(errno, FileCall::LookUp)) {
            return;
        }
        throw EInOutError::fromErrno(error);
    }
    if (S_ISDIR(info.st_mode)) {
        if (fs.rmdir(path) == 0 || gone(errno, FileCall::Remove)) {
            return;
        }
        error = errno;
        if (meaningOf(error, FileCall::Remove) == ErrorMeaning::NotEmpty) {
            throw EBookFileError(EBookFileError::Reason::DirectoryNotEmpty, error, fileNameOf(path), info.st_uid);
        }
    }
    // In a directory with the sticky bit only a file's owner may remove it.
    if (meaningOf(error, FileCall::Remove) == ErrorMeaning::Denied && info.st_uid != geteuid()) {
        throw EBookFileError(EBookFileError::Reason::OwnedByAnother, error, fileNameOf(path), info.st_uid);
    }
    throw EInOutError::fromErrno(error);
}

void removeWhatAStoppedChangeLeft(const std::string& directory)
{
    FileSystem& fs = fileSystem();
    std::vector<std::string> names;
    if (fs.listDirectory(directory, names) != 0) {
        return;
    }
    for (const std::string& name : names) {
        const bool aside
            = name == std::string(Book::IndexFileName) + ".OLD" || name == std::string(Book::FreeFileName) + ".OLD";
        const bool broken = name.starts_with(std::string(WriterLock::FileName) + ".") && name.ends_with(".broken");
        const bool stale
            = name.starts_with(std::string(Book::ScratchFileName) + ".") && name.ends_with(StaleScratchSuffix);
        if (!aside && !broken && !stale) {
            continue;
        }
        int result = fs.unlink(directory + name);
        if (result != 0 && (broken || stale) && (errno == EISDIR || errno == EPERM)) {
            result = fs.rmdir(directory + name); // an empty directory; one with files in it stays
        }
        if (result != 0) {
            const int error = errno;
            // Gone meanwhile, unless the directory still lists it (SMB: held
            // open by another machine, its delete pending).
            std::vector<std::string> now;
            const bool stays = (error != ENOENT && error != ENOTDIR)
                || (fs.listDirectory(directory, now) == 0 && std::find(now.begin(), now.end(), name) != now.end());
            if (stays) {
                tellLeftoverKept(name, error);
            }
        }
    }
}

ScratchRewrite::ScratchRewrite(TypedFile& target, const std::string& scratchPath)
    : target_(target)
    , scratch_(target.recordSize())
{
    const struct stat old = target.status();
    const mode_t mode = old.st_mode & 07777;
    scratch_.assign(scratchPath);
    createScratch(scratch_, mode);
    // The umask may have taken bits away; every user who could open the book
    // must still be able to. The group first: a change of group clears the
    // setgid bit.
    try {
        const bool regrouped = keepGroup(scratch_.descriptor(), old, target.path());
        if (regrouped || umaskTakes(mode) != 0 || (mode & 07000) != 0) {
            checkErrno(fileSystem().fchmod(scratch_.descriptor(), mode));
        }
    } catch (...) {
        scratch_.closeQuietly();
        fileSystem().unlink(scratchPath);
        throw;
    }
}

void flushBoth(TypedFile& first, TypedFile& second)
{
    FileSystem& fs = fileSystem();
    const int files[] = { first.descriptor(), second.descriptor() };
    checkErrno(fs.shareTraits(directoryOf(first.path())).crossesANetwork ? fs.fsyncTogether(files)
                                                                         : fs.fsyncOneAfterAnother(files));
}

ScratchRewrite::~ScratchRewrite()
{
    if (!renamed_) {
        scratch_.closeQuietly();
        fileSystem().unlink(scratch_.path());
    }
}

void ScratchRewrite::commit(const BeforeRename& beforeRename, TypedFile* flushBeside, DirectoryFlush directoryFlush)
{
    const std::int64_t written = scratch_.byteSize();
    FileSystem& fs = fileSystem();
    const std::string directory = directoryOf(target_.path());
    if (flushBeside) {
        flushBoth(scratch_, *flushBeside);
    } else {
        scratch_.sync();
    }
    scratch_.close();
    if (beforeRename) {
        beforeRename();
    }
    target_.close();
    // Where a rename over a file held open here takes two steps, it
    // replaces the file in one while no program of this machine holds it
    // open, which the copies of this machine keep to while this one holds
    // the gate alone; without it, the old file first goes aside where the
    // share wants that, and the name is missing for a moment.
    MachineGate alone;
    std::string aside;
    const ShareTraits share = fs.shareTraits(directory);
    if (share.replacesOpenFilesInTwoSteps) {
        alone = MachineGate::alone(machineGatePath(directory, fileNameOf(target_.path())));
        if (!alone.held() && share.movesReplacedFileAside) {
            aside = moveAside(target_.path());
        }
    }
    // A rename refused for a moment is tried again, and so is one that
    // failed after the old file was deleted: the scratch file is the last
    // complete copy and goes nowhere but into its place. It is never linked
    // there: a name deleted while another machine still holds the old file
    // open may look free, and the server remove whatever then stands at
    // that name when the old file is closed (docs/shares.md).
    const int error = renameTryingAgain(scratch_.path(), target_.path(),
        [&](int failure) { return refusedForAMoment(failure) || !targetStillThere(target_.path()); });
    alone = MachineGate(); // the other copies of this machine may open the file again
    if (error != 0) {
        // The change fails: an old file moved aside goes back. Where the old
        // file is gone, the scratch file stays for the next change to put in
        // place.
        if (!aside.empty() && !targetStillThere(target_.path())) {
            fs.rename(aside, target_.path());
        }
        renamed_ = !targetStillThere(target_.path());
        throw EInOutError::fromErrno(error);
    }
    renamed_ = true;
    if (directoryFlush == DirectoryFlush::AfterRename) {
        checkErrno(fs.fsyncDirectory(directory));
    }
    if (!aside.empty()) {
        // What stays (another machine still reads it) is replaced by the next
        // file moved aside.
        fs.unlink(aside);
    }
    target_.reopenWhenUsed(written);
}

void rewriteThroughScratch(TypedFile& target, const std::string& scratchPath,
    const std::function<void(TypedFile&)>& fill, const BeforeRename& beforeRename, DirectoryFlush directoryFlush)
{
    ScratchRewrite rewrite(target, scratchPath);
    fill(rewrite.scratch());
    rewrite.commit(beforeRename, nullptr, directoryFlush);
}

void copyRecords(
    TypedFile& from, TypedFile& to, std::int64_t count, const KeepAlive& keepAlive, const BlockInspector& inspect)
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

void readSlots(TypedFile& data, const std::vector<std::int32_t>& wanted, const SlotVisitor& visit,
    const SlotProgress& progress, const KeepAlive& keepAlive)
{
    const std::int64_t slots = data.size();
    if (static_cast<std::int64_t>(wanted.size()) * 4 >= slots) {
        // Most records are wanted: the whole file in large blocks.
        std::size_t next = 0;
        std::int64_t done = 0;
        readInBlocks(
            data,
            [&](const unsigned char* records, std::int64_t n) {
                for (; next < wanted.size() && wanted[next] < done + n; ++next) {
                    visit(wanted[next], records + (wanted[next] - done) * data.recordSize());
                }
                done += n;
                if (progress) {
                    progress(done, slots);
                }
                return next < wanted.size();
            },
            keepAlive);
        return;
    }
    std::vector<unsigned char> record(static_cast<std::size_t>(data.recordSize()));
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        data.seek(wanted[i]);
        data.read(record.data());
        visit(wanted[i], record.data());
        if (i % 1024 == 1023) {
            if (progress) {
                progress(static_cast<std::int64_t>(i + 1), static_cast<std::int64_t>(wanted.size()));
            }
            if (keepAlive) {
                keepAlive();
            }
        }
    }
}

void forgetUntrustedPages(const std::string& directory, std::initializer_list<TypedFile*> files)
{
    FileSystem& fs = fileSystem();
    if (fs.shareTraits(directory).trustsCachedPages) {
        return;
    }
    for (TypedFile* file : files) {
        fs.dropCachedPages(file->descriptor());
    }
}

bool namesSlotZeroTwice(const unsigned char* entries, std::int64_t count)
{
    int zeros = 0;
    for (std::int64_t i = 0; i < count && zeros < 2; ++i) {
        zeros += loadInt32LE(entries + i * 4) == 0 ? 1 : 0;
    }
    return zeros >= 2;
}

bool namesSlotZeroTwice(const std::vector<std::int32_t>& entries)
{
    return std::count(entries.begin(), entries.end(), 0) >= 2;
}
