#include "WriterLock.h"

#include "BookFileError.h"
#include "EInOutError.h"
#include "FileSystem.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

std::string firstLineOf(const char* path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string hostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) < 0) {
        return {};
    }
    return name;
}

std::string currentPidNamespace()
{
    char target[128] = {};
    ssize_t n = readlink("/proc/self/ns/pid", target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// The start time of a process in clock ticks since boot (field 22 of
// /proc/PID/stat), which tells a process from a later one with its number.
std::uint64_t processStartTime(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto afterName = stat.rfind(')');
    if (afterName == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(afterName + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) {
            return std::stoull(field);
        }
    }
    return 0;
}

// A process number as a lock file gives it; 0 when it is none.
pid_t parsePid(const std::string& text)
{
    const long long value = std::stoll(text);
    return value > 0 && value <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(value) : 0;
}

std::string randomNonce()
{
    std::random_device device;
    std::ostringstream out;
    out << std::hex << device() << device();
    return out.str();
}

// A lock as it was seen: what kind of file it is and which, its time and
// size (which change when its holder refreshes it or another lock takes its
// place), and, for a regular file this user may read, what it says.
struct Observed {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t type = 0;
    uid_t owner = 0;
    std::int64_t mtimeNanos = 0;
    std::int64_t size = 0;
    bool readable = false;
    std::string content;

    bool sameAs(const Observed& other) const
    {
        return device == other.device && inode == other.inode && type == other.type && mtimeNanos == other.mtimeNanos
            && size == other.size && readable == other.readable && content == other.content;
    }
};

std::int64_t nanosOf(const struct timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Reads what the regular file seen at path says. Opened without blocking
// (a FIFO put there meanwhile) and without following a link, and read only
// if it is still the file lstat saw.
void readContent(const std::string& path, Observed& seen)
{
    FileSystem& fs = fileSystem();
    const int fd = fs.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0) {
        return; // gone, or this user may not read it: its holder is unknown
    }
    struct stat info { };
    if (fs.fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == seen.device && info.st_ino == seen.inode) {
        char buffer[1024];
        const ssize_t n = fs.pread(fd, buffer, sizeof buffer, 0);
        if (n >= 0) {
            seen.readable = true;
            seen.content.assign(buffer, static_cast<std::size_t>(n));
        }
    }
    // A handle a machine switched off left open on an SMB server would keep
    // the lock's name pending deletion once its holder deleted it.
    fs.closeAtOnce(fd);
}

// The lock at path as it is now; nothing when there is none. Its content is
// read only when the file is not the one seen before (identity, time and
// size): a copy that waits looks every few milliseconds, and on SMB a file
// that some client keeps opening cannot be deleted by its holder.
std::optional<Observed> observe(const std::string& path, const std::optional<Observed>& before = std::nullopt)
{
    struct stat info { };
    if (fileSystem().lstat(path, &info) < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw EInOutError::fromErrno(errno);
    }
    Observed seen;
    seen.device = info.st_dev;
    seen.inode = info.st_ino;
    seen.type = info.st_mode & S_IFMT;
    seen.owner = info.st_uid;
    seen.mtimeNanos = nanosOf(info.st_mtim);
    seen.size = info.st_size;
    const bool unchanged = before && before->device == seen.device && before->inode == seen.inode
        && before->type == seen.type && before->mtimeNanos == seen.mtimeNanos && before->size == seen.size;
    if (unchanged) {
        seen.readable = before->readable;
        seen.content = before->content;
    } else if (S_ISREG(info.st_mode)) {
        readContent(path, seen);
    }
    return seen;
}

enum class HolderState { ProvenDead, RunningHere, Unknown };

HolderState stateOf(const LockHolder& holder, const LockHolder& self)
{
    const bool sameHost = !holder.host.empty() && holder.host == self.host && holder.machineId == self.machineId
        && holder.pidNamespace == self.pidNamespace;
    if (!sameHost) {
        return HolderState::Unknown;
    }
    if (holder.bootId != self.bootId) {
        return HolderState::ProvenDead; // taken before this host last booted
    }
    if (holder.pid <= 0) {
        return HolderState::Unknown;
    }
    if (kill(holder.pid, 0) < 0 && errno == ESRCH) {
        return HolderState::ProvenDead;
    }
    // The number may belong to a later process by now.
    const std::uint64_t start = processStartTime(holder.pid);
    if (start == 0) {
        return HolderState::Unknown;
    }
    if (start != holder.processStart) {
        return HolderState::ProvenDead;
    }
    // This very process is not holding the lock while it waits for it: the
    // file is one it could not remove after an earlier change.
    return holder.pid == self.pid ? HolderState::ProvenDead : HolderState::RunningHere;
}

std::string fileNameOf(const std::string& path)
{
    return path.substr(path.find_last_of('/') + 1);
}

LockHolderReport reportOn(const Observed& seen, const std::optional<LockHolder>& holder, bool runningHere)
{
    LockHolderReport report;
    report.since = seen.mtimeNanos / 1000000000;
    report.runningHere = runningHere;
    if (holder) {
        report.known = true;
        report.host = holder->host;
        report.pid = holder->pid;
        report.since = holder->since;
    }
    return report;
}

// Removes a lock that a break moved aside: a file, a link or a FIFO goes;
// a directory goes only when it is empty, else it stays under its new name
// and the waiter is told.
void removeBroken(const std::string& aside, const Observed& moved, LockWaiter& waiter)
{
    if (moved.type != S_IFDIR) {
        fileSystem().unlink(aside);
        return;
    }
    if (fileSystem().rmdir(aside) < 0 && errno != ENOENT) {
        waiter.brokenLockLeftBehind(fileNameOf(aside));
    }
}

// Raises the error of a break that the directory refused.
[[noreturn]] void breakRefused(int error, const std::string& path, const Observed& judged)
{
    // In a directory with the sticky bit only the owner of a file (or of
    // the directory) may rename it.
    if ((error == EPERM || error == EACCES) && judged.owner != geteuid()) {
        throw EBookFileError(EBookFileError::Reason::OwnedByAnother, error, fileNameOf(path), judged.owner);
    }
    throw EInOutError::fromErrno(error);
}

// Breaks the lock judged stale, as seen, unless it is not that lock any
// more (another copy broke it first, or a new holder took its place).
void breakLock(const std::string& path, const Observed& judged, const std::string& nonce, LockWaiter& waiter)
{
    static unsigned attempt = 0;
    FileSystem& fs = fileSystem();
    const std::string aside = path + "." + nonce + "." + std::to_string(++attempt) + ".broken";
    if (fs.rename(path, aside) < 0) {
        if (errno == ENOENT) {
            return;
        }
        breakRefused(errno, path, judged);
    }
    auto moved = observe(aside);
    if (!moved) {
        return;
    }
    if (moved->sameAs(judged)) {
        removeBroken(aside, *moved, waiter);
        return;
    }
    // A live lock was moved aside: put it back, without replacing a lock that
    // a third copy may have taken meanwhile where the file system can link.
    if (fs.link(aside, path) == 0) {
        fs.unlink(aside);
    } else if (errno != EEXIST) {
        fs.rename(aside, path);
    } else {
        fs.unlink(aside);
    }
}

// How long a lock's name may stay pending deletion on SMB (a create of it
// failing with ENOENT) before that counts as the error it says.
constexpr std::chrono::seconds MaxDeletePending { 30 };

// How many times a release tries to delete the lock file (waiting 10, 20,
// 40 and 80 ms between tries).
constexpr int ReleaseAttempts = 5;

// What the lock this process last deleted said. On SMB a deleted file stays
// "delete pending", still found and read at its name, while any client
// holds it open (a copy looking at who holds it): a copy that waits for the
// lock again at once may find its own released lock there. That one is
// going, not left behind by an earlier change: it is waited out for as long
// as a name may stay pending deletion, not broken at once.
std::string& releasedLockContent()
{
    static std::string content;
    return content;
}

// Tells the waiter that waiting has begun, and that it has ended on every
// path out of the wait.
class Waiting {
public:
    explicit Waiting(LockWaiter& waiter)
        : waiter_(waiter)
    {
        waiter_.waitingBegins();
    }
    ~Waiting() { waiter_.waitingEnds(); }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

private:
    LockWaiter& waiter_;
};

} // namespace

std::string LockHolder::toText() const
{
    std::ostringstream out;
    out << "Agenda writer lock\n"
        << "host=" << host << "\n"
        << "machine=" << machineId << "\n"
        << "boot=" << bootId << "\n"
        << "pidns=" << pidNamespace << "\n"
        << "pid=" << pid << "\n"
        << "start=" << processStart << "\n"
        << "since=" << since << "\n"
        << "nonce=" << nonce << "\n";
    return out.str();
}

std::optional<LockHolder> LockHolder::fromText(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != "Agenda writer lock") {
        return std::nullopt;
    }
    LockHolder holder;
    try {
        while (std::getline(in, line)) {
            auto equals = line.find('=');
            if (equals == std::string::npos) {
                continue;
            }
            std::string key = line.substr(0, equals);
            std::string value = line.substr(equals + 1);
            if (key == "host")
                holder.host = value;
            else if (key == "machine")
                holder.machineId = value;
            else if (key == "boot")
                holder.bootId = value;
            else if (key == "pidns")
                holder.pidNamespace = value;
            else if (key == "pid")
                holder.pid = parsePid(value);
            else if (key == "start")
                holder.processStart = std::stoull(value);
            else if (key == "since")
                holder.since = std::stoll(value);
            else if (key == "nonce")
                holder.nonce = value;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Anyone who may write the directory may write this file: what it says
    // is believed only within the ranges a real holder writes.
    constexpr std::int64_t YearTenThousand = 253402300800;
    if (holder.pid <= 0 || holder.since < 0 || holder.since >= YearTenThousand) {
        return std::nullopt;
    }
    return holder;
}

LockHolder LockHolder::self()
{
    // What names this process does not change while it runs, so it is read
    // once (again in a child after fork, which is another process).
    static LockHolder process;
    if (process.pid != getpid()) {
        process.host = hostName();
        process.machineId = firstLineOf("/etc/machine-id");
        process.bootId = firstLineOf("/proc/sys/kernel/random/boot_id");
        process.pidNamespace = currentPidNamespace();
        process.pid = getpid();
        process.processStart = processStartTime(process.pid);
    }
    LockHolder holder = process;
    holder.since = static_cast<std::int64_t>(std::time(nullptr));
    holder.nonce = randomNonce();
    return holder;
}

WriterLock::WriterLock(std::string path, std::string content, const LockTiming& timing,
    std::chrono::steady_clock::time_point created, std::optional<FileIdentity> identity)
    : path_(std::move(path))
    , content_(std::move(content))
    , refreshInterval_(timing.refreshInterval)
    , staleAge_(timing.staleAge)
    , lastRefresh_(std::chrono::steady_clock::now())
    , signOfLife_(created)
    , identity_(identity)
{
}

std::unique_ptr<WriterLock> WriterLock::acquire(
    const std::string& directory, LockWaiter& waiter, const LockTiming& timing)
{
    using Clock = std::chrono::steady_clock;
    FileSystem& fs = fileSystem();
    const std::string path = directory + FileName;
    const LockHolder self = LockHolder::self();
    std::optional<Waiting> waiting;
    std::optional<Observed> watched; // the other copy's lock, unchanged since watchedSince
    Clock::time_point watchedSince;
    Clock::time_point askAt = Clock::now() + timing.askAfter;
    // Since when the lock's name has been pending deletion; min(): it is not.
    Clock::time_point pendingSince = Clock::time_point::min();
    bool brokeALock = false;
    const auto pause = [&] {
        waiter.letEventsRun();
        std::this_thread::sleep_for(timing.pollInterval);
    };

    for (;;) {
        const auto tried = Clock::now();
        int fd = fs.open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            // Readable by every user of the book whatever this one's umask:
            // others judge a lock left behind by what it says. A file system
            // without modes refuses, and its files are readable anyway.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            if ((mask & 0644) != 0) {
                fs.fchmod(fd, 0644);
            }
            // The holder's name goes to the disk (to the server) at once: a
            // machine switched off in the middle of its change must leave a
            // lock that says whose it was, and an NFS client would write it
            // back only when the file is closed.
            const std::string content = self.toText();
            if (fs.pwrite(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())
                || fs.fsync(fd) < 0) {
                const int error = errno == 0 ? ENOSPC : errno;
                fs.close(fd);
                fs.unlink(path);
                throw EInOutError::fromErrno(error);
            }
            struct stat own { };
            std::optional<FileIdentity> identity;
            if (fs.fstatOfCreated(fd, &own) == 0) {
                identity = FileIdentity { own.st_dev, own.st_ino };
            }
            // The name alone is the lock; the descriptor goes at once (see
            // the header: a handle a machine switched off leaves open).
            fs.closeAtOnce(fd);
            auto lock = std::unique_ptr<WriterLock>(new WriterLock(path, content, timing, tried, identity));
            lock->brokeALock_ = brokeALock;
            return lock;
        }
        if (errno != EEXIST) {
            // A network file system may report a create that lost the race
            // to another copy as another error (sshfs: EPERM). If the lock
            // file is there now, it is another copy's: wait for it. On SMB a
            // lock just deleted while some client still held it open stays
            // "delete pending" for a moment, and a create of its name fails
            // with ENOENT: in a directory that is there, that too means wait.
            const int error = errno;
            struct stat info { };
            if (fs.lstat(path, &info) < 0) {
                const bool pending = error == ENOENT && fs.lstat(directory, &info) == 0 && S_ISDIR(info.st_mode);
                const auto now = Clock::now();
                if (pendingSince == Clock::time_point::min()) {
                    pendingSince = now;
                }
                if (!pending || now - pendingSince >= MaxDeletePending) {
                    throw EInOutError::fromErrno(error);
                }
                if (!waiting) {
                    waiting.emplace(waiter);
                }
                if (waiter.shouldGiveUp()) {
                    return nullptr;
                }
                pause();
                continue;
            }
        }
        if (!waiting) {
            waiting.emplace(waiter);
        }
        if (waiter.shouldGiveUp()) {
            return nullptr;
        }
        pendingSince = Clock::time_point::min();
        auto seen = observe(path, watched);
        const auto now = Clock::now();
        if (!seen) {
            pause(); // released meanwhile: try again
            continue;
        }
        if (!watched || !watched->sameAs(*seen)) {
            watched = seen;
            watchedSince = now;
        }
        const bool released
            = seen->readable && !releasedLockContent().empty() && seen->content == releasedLockContent();
        if (released && now - watchedSince < MaxDeletePending) {
            pause();
            continue;
        }
        const auto holder = seen->readable ? LockHolder::fromText(seen->content) : std::nullopt;
        const HolderState state = holder ? stateOf(*holder, self) : HolderState::Unknown;
        const bool stale = state == HolderState::ProvenDead
            || (state == HolderState::Unknown && now - watchedSince >= timing.staleAge);
        if (stale) {
            breakLock(path, *seen, self.nonce, waiter);
            brokeALock = true;
            continue;
        }
        if (now >= askAt) {
            const bool runningHere = state == HolderState::RunningHere;
            const LockAnswer answer = waiter.askWhetherToRelease(reportOn(*seen, holder, runningHere));
            if (answer == LockAnswer::GiveUp) {
                return nullptr;
            }
            if (answer == LockAnswer::Release && !runningHere) {
                breakLock(path, *seen, self.nonce, waiter);
                brokeALock = true;
                continue;
            }
            askAt = Clock::now() + 4 * timing.askAfter;
        }
        pause();
    }
}

bool WriterLock::sameFile() const
{
    struct stat there { };
    return fileSystem().lstat(path_, &there) == 0 && there.st_dev == identity_->device
        && there.st_ino == identity_->inode;
}

bool WriterLock::stillOurs() const
{
    // The lock file is this copy's while its name still leads to the file
    // this copy made: if another copy broke it, the file there now is
    // somebody else's lock. A file of another identity is not; one of the
    // same identity is ours only if it says what ours says, since the
    // holder keeps no descriptor that would stop the file system from
    // giving a later file the same inode.
    std::optional<Observed> seen;
    try {
        seen = observe(path_);
    } catch (const EInOutError&) {
    }
    if (!seen || (identity_ && (seen->device != identity_->device || seen->inode != identity_->inode))) {
        return false;
    }
    return seen->readable && seen->content == content_;
}

WriterLock::~WriterLock()
{
    FileSystem& fs = fileSystem();
    // A network file system may refuse the delete while another client has
    // the file open to look at it: a few brief tries more. What still stays
    // is this process's own lock, which its next acquire takes over at once.
    auto delay = std::chrono::milliseconds(10);
    for (int attempt = 1;; ++attempt, delay *= 2) {
        if (!stillOurs()) {
            return;
        }
        if (fs.unlink(path_) == 0) {
            releasedLockContent() = content_;
            return;
        }
        if (errno == ENOENT || attempt == ReleaseAttempts) {
            return;
        }
        std::this_thread::sleep_for(delay);
    }
}

void WriterLock::refresh()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - lastRefresh_ < refreshInterval_) {
        return;
    }
    touch(now);
}

void WriterLock::touch(std::chrono::steady_clock::time_point now)
{
    lastRefresh_ = now;
    // Only a sign of life for copies that wait; a failure here must not end
    // the change. A lock of another identity, made by a copy that broke this
    // one, is left alone. The lock is not read: on SMB every read opens it,
    // and a handle open when the machine is switched off stays on the
    // server; a file of the same identity could be another copy's lock,
    // whose life the touch then only prolongs while this change runs.
    if ((identity_ ? sameFile() : stillOurs()) && fileSystem().utimens(path_) == 0) {
        signOfLife_ = now;
    }
}

void WriterLock::confirmHeld()
{
    const auto now = std::chrono::steady_clock::now();
    if (!takenOver_ && now - signOfLife_ < staleAge_ / 2) {
        return;
    }
    if (takenOver_ || !stillOursOnServer()) {
        takenOver_ = true;
        throw EBookFileError(EBookFileError::Reason::LockTakenOver, ENOLCK, FileName);
    }
    touch(now);
}

bool WriterLock::stillOursOnServer() const
{
    if (!identity_) {
        return stillOurs();
    }
    // Opened by name: a share's client asks its server for that, where a
    // look at the name may be answered from what it cached before a break.
    FileSystem& fs = fileSystem();
    const int fd = fs.open(path_, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP) {
            return false;
        }
        throw EInOutError::fromErrno(errno);
    }
    // The content too: the holder keeps no descriptor, so the file system
    // may have given the copy that broke this lock the same inode.
    struct stat there { };
    std::string content(content_.size() + 1, '\0');
    const bool same = fs.fstat(fd, &there) == 0 && there.st_dev == identity_->device && there.st_ino == identity_->inode
        && fs.pread(fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content_.size())
        && content.compare(0, content_.size(), content_) == 0;
    fs.closeAtOnce(fd);
    return same;
}
