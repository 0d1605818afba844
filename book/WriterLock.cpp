#include "WriterLock.h"

#include "BookFileError.h"
#include "EInOutError.h"
#include "FileSystem.h"
#include "LocalProcess.h"
#include "ShareTraits.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

// A lock as it was seen: what kind of file it is and which, its owner, its
// time and size (which change when its holder refreshes it or another lock
// takes its place), and, for a regular file this user may read, what it
// says.
struct Observed {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t type = 0;
    uid_t owner = 0;
    std::int64_t mtimeNanos = 0;
    std::int64_t size = 0;
    bool readable = false;
    std::string content;

    // The same lock, whatever its time: what a holder refreshes is only a
    // sign of life. What a holder of ours writes is unique to its lock.
    bool sameLock(const Observed& other) const
    {
        return device == other.device && inode == other.inode && type == other.type && size == other.size
            && readable == other.readable && content == other.content;
    }
    // The same lock, unchanged since.
    bool sameAs(const Observed& other) const { return sameLock(other) && mtimeNanos == other.mtimeNanos; }
};

std::int64_t nanosOf(const struct timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// A read or write of the lock file that another machine's SMB client
// refuses for a moment (EACCES: it holds a byte-range lock on the file for a
// round trip, as earlier versions of this program did as they closed it) is
// made again, about half a second at the most.
constexpr int RefusedIoAttempts = 20;
constexpr std::chrono::milliseconds RefusedIoPause { 25 };

template <typename Call> ssize_t tryingAgainWhileRefused(const Call& call)
{
    for (int attempt = 1;; ++attempt) {
        const ssize_t n = call();
        if (n >= 0 || meaningOf(errno, FileCall::Use) != ErrorMeaning::RefusedForAMoment
            || attempt == RefusedIoAttempts) {
            return n;
        }
        std::this_thread::sleep_for(RefusedIoPause);
    }
}

// Reads what the regular file seen at path says. Opened without blocking
// (a FIFO put there meanwhile) and without following a link, and read only
// if it is still the file lstat saw. Returns the descriptor when keep is
// set and the file was read, else -1.
int readContent(const std::string& path, Observed& seen, bool keep = false)
{
    FileSystem& fs = fileSystem();
    const int fd = fs.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0) {
        return -1; // gone, or this user may not read it: its holder is unknown
    }
    struct stat info { };
    if (fs.fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == seen.device && info.st_ino == seen.inode) {
        char buffer[1024];
        const ssize_t n = tryingAgainWhileRefused([&] { return fs.pread(fd, buffer, sizeof buffer, 0); });
        if (n >= 0) {
            seen.readable = true;
            seen.content.assign(buffer, static_cast<std::size_t>(n));
            if (keep) {
                return fd;
            }
        }
    }
    // A handle a machine switched off left open on an SMB server would keep
    // the lock's name pending deletion once its holder deleted it.
    fs.closeAtOnce(fd);
    return -1;
}

// The status of the lock at path, nothing when there is none.
std::optional<Observed> statusOf(const std::string& path)
{
    struct stat info { };
    if (fileSystem().lstat(path, &info) < 0) {
        if (meaningOf(errno, FileCall::LookUp) == ErrorMeaning::Missing) {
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
    return seen;
}

// The status of path asked of the server: a share's client may answer a
// look by name from attributes it cached (for a second, or for as long as
// it believes it holds a lease) of a lock released and taken again since,
// and after a rename it keeps them for the new name. One call more, before
// a break only.
std::optional<Observed> statusAfresh(const std::string& path)
{
    fileSystem().lookUpAfresh(path);
    return statusOf(path);
}

// The lock at path as it is now; nothing when there is none. Its content is
// read only when the file is not the one seen before (identity, time and
// size): a copy that waits looks every few milliseconds, and on SMB a file
// that some client keeps opening cannot be deleted by its holder. What was
// taken from before only decides whether to go on waiting: a lock is broken
// only on a fresh look (FreshLook).
std::optional<Observed> observe(const std::string& path, const std::optional<Observed>& before = std::nullopt)
{
    auto seen = statusOf(path);
    if (!seen) {
        return seen;
    }
    const bool unchanged = before && before->device == seen->device && before->inode == seen->inode
        && before->type == seen->type && before->mtimeNanos == seen->mtimeNanos && before->size == seen->size;
    if (unchanged) {
        seen->readable = before->readable;
        seen->content = before->content;
    } else if (seen->type == S_IFREG) {
        readContent(path, *seen);
    }
    return seen;
}

// The lock at path looked at afresh, just before it may be broken: its
// status and, for a regular file, what it says, read through a descriptor
// that stays open until the break is over, so that no other file can take
// its inode meanwhile.
class FreshLook {
public:
    explicit FreshLook(const std::string& path)
        : seen_(statusAfresh(path))
    {
        if (seen_ && seen_->type == S_IFREG) {
            fd_ = readContent(path, *seen_, true);
        }
    }
    ~FreshLook() { close(); }
    FreshLook(const FreshLook&) = delete;
    FreshLook& operator=(const FreshLook&) = delete;

    const std::optional<Observed>& seen() const { return seen_; }
    // Once what the break moved aside is known: an NFS client would keep a
    // file it has open, once deleted, under a name of its own until closed.
    void close()
    {
        if (fd_ >= 0) {
            fileSystem().closeAtOnce(fd_);
            fd_ = -1;
        }
    }

private:
    std::optional<Observed> seen_;
    int fd_ = -1;
};

enum class HolderState { ProvenDead, RunningHere, Unknown };

// The names of the programs that take this lock: the window, the tool, the
// tests' driver, and whatever this process runs as (a copy renamed, a test).
bool oneOfOurPrograms(const std::string& command)
{
    static const std::string own = LocalProcess::read(getpid()).command;
    return command == "zorva" || command == "zorva-book" || command == "agenda_driver" || command == own;
}

// Judges the holders of the locks one waiting copy finds.
class Judge {
public:
    Judge(const std::string& directory, const LockHolder& self)
        : directory_(directory)
        , self_(self)
    {
    }

    HolderState stateOf(const Observed& seen, const LockHolder& holder)
    {
        const bool sameHost = !holder.host.empty() && holder.host == self_.host && holder.machineId == self_.machineId
            && holder.pidNamespace == self_.pidNamespace;
        if (!sameHost) {
            return HolderState::Unknown;
        }
        if (holder.bootId != self_.bootId) {
            return HolderState::ProvenDead; // taken before this host last booted
        }
        if (holder.pid <= 0) {
            return HolderState::Unknown;
        }
        if (kill(holder.pid, 0) < 0 && errno == ESRCH) {
            return HolderState::ProvenDead;
        }
        const LocalProcess process = LocalProcess::read(holder.pid);
        if (process.state == LocalProcess::State::Ended) {
            return HolderState::ProvenDead;
        }
        if (process.state == LocalProcess::State::Unknown) {
            return HolderState::Unknown;
        }
        // The number may belong to a later process by now.
        if (process.startTime != holder.processStart) {
            return HolderState::ProvenDead;
        }
        // This very process is not holding the lock while it waits for it:
        // the file is one it could not remove after an earlier change.
        if (holder.pid == self_.pid) {
            return HolderState::ProvenDead;
        }
        // Anyone who may write the directory may name any process of this
        // machine: a live one is believed only if it is one of ours and runs
        // as the user who made the file.
        if (!oneOfOurPrograms(process.command) || !madeBy(seen, process.user)) {
            return HolderState::Unknown;
        }
        return HolderState::RunningHere;
    }

private:
    // Whether the lock seen may have been made by a process of user. A
    // share may give every file one owner, whoever makes it (NFS with
    // all_squash, SMB mounted with uid=, sshfs): there the lock's owner is
    // the directory's, and the owner tells nothing.
    bool madeBy(const Observed& seen, uid_t user)
    {
        if (seen.owner == user) {
            return true;
        }
        if (!ownerLooked_) {
            ownerLooked_ = true;
            struct stat info { };
            if (fileSystem().shareTraits(directory_).ownerMayBeShared && fileSystem().lstat(directory_, &info) == 0) {
                sharedOwner_ = info.st_uid;
            }
        }
        return sharedOwner_ == seen.owner;
    }

    std::string directory_;
    const LockHolder& self_;
    bool ownerLooked_ = false;
    std::optional<uid_t> sharedOwner_; // the directory's owner, on a network file system
};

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
    if (fileSystem().rmdir(aside) < 0 && meaningOf(errno, FileCall::Remove) != ErrorMeaning::Missing) {
        waiter.brokenLockLeftBehind(fileNameOf(aside));
    }
}

// Raises the error of a break that the directory refused.
[[noreturn]] void breakRefused(int error, const std::string& path, const Observed& judged)
{
    // In a directory with the sticky bit only the owner of a file (or of
    // the directory) may rename it: the break takes the lock's name away,
    // and is refused as a removal is.
    if (meaningOf(error, FileCall::Remove) == ErrorMeaning::Denied && judged.owner != geteuid()) {
        throw EBookFileError(EBookFileError::Reason::OwnedByAnother, error, fileNameOf(path), judged.owner);
    }
    throw EInOutError::fromErrno(error);
}

// What a lock must still be, looked at afresh, to be broken as judged.
enum class Judgement {
    OnWhatItSays, // its holder is gone, or the user said so: the same lock
    Unchanged, // unchanged for the stale age: the same lock, at the same time
};

bool stillAsJudged(const Observed& now, const Observed& judged, Judgement judgement)
{
    return judgement == Judgement::Unchanged ? now.sameAs(judged) : now.sameLock(judged);
}

// Breaks the lock judged stale, as seen, unless it is not that lock any
// more (its holder released it and a new holder took its place, or another
// copy broke it first). Judged on what was read before: the lock is looked
// at again, after the judgement, and broken only if it is still the one
// judged; then what the rename moved aside must be what was just read,
// else it goes back. Returns whether it was broken.
bool breakLock(
    const std::string& path, const Observed& judged, Judgement judgement, const std::string& nonce, LockWaiter& waiter)
{
    static unsigned attempt = 0;
    FileSystem& fs = fileSystem();
    FreshLook fresh(path);
    if (!fresh.seen() || !stillAsJudged(*fresh.seen(), judged, judgement)) {
        return false;
    }
    const std::string aside = path + "." + nonce + "." + std::to_string(++attempt) + ".broken";
    if (fs.rename(path, aside) < 0) {
        if (meaningOf(errno, FileCall::Rename) == ErrorMeaning::Missing) {
            // Released meanwhile, or never there but in what this client
            // cached: a client that goes on showing a lock the server no
            // longer has would keep every copy of this machine waiting for
            // it, and breaking it, for good.
            fs.lookUpAfresh(path);
            return false;
        }
        breakRefused(errno, path, judged);
    }
    // The client keeps the attributes it cached for the name it renamed.
    fileSystem().lookUpAfresh(aside);
    auto moved = observe(aside);
    fresh.close();
    if (!moved) {
        return false;
    }
    if (moved->sameAs(*fresh.seen())) {
        removeBroken(aside, *moved, waiter);
        return true;
    }
    // A live lock was moved aside: put it back, without replacing a lock that
    // a third copy may have taken meanwhile where the file system can link.
    if (fs.link(aside, path) == 0) {
        fs.unlink(aside);
    } else if (meaningOf(errno, FileCall::CreateExclusive) != ErrorMeaning::AlreadyThere) {
        fs.rename(aside, path);
    } else {
        fs.unlink(aside);
    }
    return false;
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

// What one try to create the lock file found.
struct Attempt {
    enum class Outcome {
        Taken, // the lock is this copy's now
        Held, // another copy's lock is there
        NamePending, // the name is pending deletion (error: the create's)
    };
    Outcome outcome = Outcome::Held;
    int error = 0;
    std::optional<struct stat> own; // the file made, when its client told it
};

// Tries once to create the lock file at path and write content into it.
// Raises the create's error when neither a lock nor a name pending deletion
// is in the way, and the write's when it fails (the file is removed).
constexpr int RacedCreateAttempts = 3;

Attempt tryToTake(const std::string& directory, const std::string& path, const std::string& content)
{
    FileSystem& fs = fileSystem();
    Attempt attempt;
    int fd = -1;
    for (int tries = 1; fd < 0; ++tries) {
        fd = fs.open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            break;
        }
        const int error = errno;
        const ErrorMeaning meaning = meaningOf(error, FileCall::CreateExclusive);
        if (meaning == ErrorMeaning::AlreadyThere) {
            return attempt;
        }
        // A network file system may report a create that lost the race to
        // another copy as another error: if the lock file is there now, it
        // is another copy's. A name that is missing in a directory that is
        // there is pending deletion (docs/shares.md).
        struct stat info { };
        if (fs.lstat(path, &info) == 0) {
            return attempt;
        }
        const bool pending = (meaning == ErrorMeaning::Missing || meaning == ErrorMeaning::RefusedForAMoment)
            && fs.lstat(directory, &info) == 0 && S_ISDIR(info.st_mode);
        if (pending) {
            attempt.outcome = Attempt::Outcome::NamePending;
            attempt.error = error;
            return attempt;
        }
        // Neither there nor pending: the create may have lost the race to
        // a copy that has released the lock since (sshfs answers it EPERM).
        // It is made again at once, a few times, before the refusal counts.
        if (tries == RacedCreateAttempts) {
            throw EInOutError::fromErrno(error);
        }
    }
    // A file made by this create is empty. An NFS client sends its jiffies
    // and pid as the verifier of an exclusive create, and two machines
    // booted alike can send the same one; the server then takes this create
    // for a resend of the other machine's and opens that copy's lock for
    // this one, its holder's name already in it: that lock is not this
    // copy's. (Told from its size, as the client had it from the create; the
    // other copy's lock before its holder wrote into it, or a lock of a copy
    // of the first program, which writes nothing, cannot be told so.)
    struct stat made { };
    const bool madeKnown = fs.fstatOfCreated(fd, &made) == 0;
    if (madeKnown && made.st_size != 0) {
        fs.closeAtOnce(fd);
        return attempt;
    }
    // Readable by every user of the book whatever this one's umask: others
    // judge a lock left behind by what it says. A file system without modes
    // refuses, and its files are readable anyway.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if ((mask & 0644) != 0) {
        fs.fchmod(fd, 0644);
    }
    // The holder's name goes to the disk (to the server) before the book
    // changes: a machine switched off in the middle of its change must leave
    // a lock that says whose it was. Where the journal's next commit carries
    // it (the change's first flush, of TEMP.TMP or of a book file it makes
    // longer), it is only written out: no flush of its own is waited for.
    const bool carried = fs.shareTraits(directory).flushCarriesWritesBegun;
    if (tryingAgainWhileRefused([&] { return fs.pwrite(fd, content.data(), content.size(), 0); })
            != static_cast<ssize_t>(content.size())
        || (carried ? fs.startWriteOut(fd) : fs.fsync(fd)) < 0) {
        const int error = errno == 0 ? ENOSPC : errno;
        fs.close(fd);
        fs.unlink(path);
        throw EInOutError::fromErrno(error);
    }
    attempt.outcome = Attempt::Outcome::Taken;
    if (madeKnown) {
        attempt.own = made; // its identity, which the write did not change
    }
    // The name alone is the lock; the descriptor goes at once (see the
    // header: a handle a machine switched off leaves open).
    fs.closeAtOnce(fd);
    return attempt;
}

// What the waiting copy does after a look at the lock.
enum class WaitStep {
    Pause, // waits a poll interval, then tries again
    TryAgain, // tries again at once (a lock was broken, or was not as judged)
    GiveUp, // the user gave the change up
};

// One copy's wait for another's lock: what it has seen of the lock, and since
// when, and what it judges of it: wait, break it, or ask the user.
class LockWait {
public:
    using Clock = std::chrono::steady_clock;

    LockWait(const std::string& directory, const std::string& path, const LockHolder& self, LockWaiter& waiter,
        const LockTiming& timing)
        : path_(path)
        , self_(self)
        , waiter_(waiter)
        , timing_(timing)
        , judge_(directory, self)
        , askAt_(Clock::now() + timing.askAfter)
    {
    }

    // Whether it broke a lock of another copy, so what it left is cleared.
    bool brokeALock() const { return broke_; }

    void pause()
    {
        waiter_.letEventsRun();
        std::this_thread::sleep_for(timing_.pollInterval);
    }

    // The lock's name is pending deletion: waits, for MaxDeletePending at
    // the most; then raises the create's error.
    WaitStep whileTheNameIsPending(int error)
    {
        const auto now = Clock::now();
        if (pendingSince_ == Clock::time_point::min()) {
            pendingSince_ = now;
        }
        if (now - pendingSince_ >= MaxDeletePending) {
            throw EInOutError::fromErrno(error);
        }
        return beginWaiting();
    }

    // Another copy's lock is there: looks at it, and judges.
    WaitStep onTheLockThere()
    {
        if (beginWaiting() == WaitStep::GiveUp) {
            return WaitStep::GiveUp;
        }
        pendingSince_ = Clock::time_point::min();
        auto seen = observe(path_, watched_);
        const auto now = Clock::now();
        if (!seen) {
            return WaitStep::Pause; // released meanwhile: try again
        }
        track(*seen, now);
        const bool released
            = seen->readable && !releasedLockContent().empty() && seen->content == releasedLockContent();
        if (released && now - watchedSince_ < MaxDeletePending) {
            return WaitStep::Pause;
        }
        const auto holder = seen->readable ? LockHolder::fromText(seen->content) : std::nullopt;
        const HolderState state = holder ? judge_.stateOf(*seen, *holder) : HolderState::Unknown;
        const bool unchangedForLong = state == HolderState::Unknown && now - watchedSince_ >= timing_.staleAge;
        if (state == HolderState::RunningHere && now - watchedSince_ >= timing_.staleAge) {
            // A copy running here that held its lock this long unchanged may
            // have released it long ago, and this client go on showing it
            // (docs/shares.md): the name is looked up on the server, once a
            // stale age.
            fileSystem().lookUpAfresh(path_);
            watched_.reset();
            return WaitStep::Pause;
        }
        if (state == HolderState::ProvenDead || unchangedForLong) {
            breakAsJudged(*seen, unchangedForLong ? Judgement::Unchanged : Judgement::OnWhatItSays);
            return WaitStep::TryAgain;
        }
        if (releaseAsked_ && !releaseAsked_->sameLock(*seen)) {
            dropRelease();
        }
        if (now >= askAt_ && ask(*seen, holder, state == HolderState::RunningHere) == LockAnswer::GiveUp) {
            return WaitStep::GiveUp;
        }
        return breakOnTheUsersWord();
    }

private:
    // Tells the waiter that waiting has begun, once; GiveUp when it says so.
    WaitStep beginWaiting()
    {
        if (!waiting_) {
            waiting_.emplace(waiter_);
        }
        return waiter_.shouldGiveUp() ? WaitStep::GiveUp : WaitStep::Pause;
    }

    // Keeps since when the lock has been the same (whatever its time), and
    // unchanged.
    void track(const Observed& seen, Clock::time_point now)
    {
        if (!watched_ || !watched_->sameAs(seen)) {
            watched_ = seen;
            watchedSince_ = now;
        }
        if (!lock_ || !lock_->sameLock(seen)) {
            lock_ = seen;
            lockSince_ = now;
        }
    }

    void breakAsJudged(const Observed& seen, Judgement judgement)
    {
        if (breakLock(path_, seen, judgement, self_.nonce, waiter_)) {
            broke_ = true;
        } else {
            watched_.reset(); // not as judged: read it again
        }
    }

    // The user said to release a lock that its holder let go meanwhile:
    // asked again, about the next one, once it has been seen as long.
    void dropRelease()
    {
        releaseAsked_.reset();
        askAt_ = std::min(askAt_, Clock::now() + timing_.askAfter);
    }

    LockAnswer ask(const Observed& seen, const std::optional<LockHolder>& holder, bool runningHere)
    {
        const LockAnswer answer = waiter_.askWhetherToRelease(reportOn(seen, holder, runningHere));
        if (answer == LockAnswer::GiveUp) {
            return answer;
        }
        if (answer == LockAnswer::Release && !runningHere) {
            releaseAsked_ = seen;
        }
        askAt_ = Clock::now() + 4 * timing_.askAfter;
        return answer;
    }

    // Broken on the user's word only once this copy has seen that very lock
    // for askAfter: a holder confirms its lock before each write once it has
    // held it that long (confirmHeld), so one taken just before the question
    // does not go on writing after the break.
    WaitStep breakOnTheUsersWord()
    {
        if (!releaseAsked_ || Clock::now() - lockSince_ < timing_.askAfter) {
            return WaitStep::Pause;
        }
        const Observed asked = *releaseAsked_;
        releaseAsked_.reset();
        if (breakLock(path_, asked, Judgement::OnWhatItSays, self_.nonce, waiter_)) {
            broke_ = true;
        } else {
            dropRelease();
            watched_.reset();
        }
        return WaitStep::TryAgain;
    }

    const std::string& path_;
    const LockHolder& self_;
    LockWaiter& waiter_;
    const LockTiming& timing_;
    Judge judge_;
    std::optional<Waiting> waiting_;
    bool broke_ = false;
    std::optional<Observed> watched_; // the other copy's lock, unchanged since watchedSince_
    Clock::time_point watchedSince_;
    std::optional<Observed> lock_; // the same lock, whatever its time, since lockSince_
    Clock::time_point lockSince_;
    std::optional<Observed> releaseAsked_; // the lock the user said to release
    Clock::time_point askAt_;
    // Since when the lock's name has been pending deletion; min(): it is not.
    Clock::time_point pendingSince_ = Clock::time_point::min();
};

} // namespace

BootClock::time_point BootClock::now() noexcept
{
    struct timespec time { };
    clock_gettime(CLOCK_BOOTTIME, &time);
    return time_point(std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec));
}

WriterLock::WriterLock(std::string path, std::string content, const LockTiming& timing, BootClock::time_point created,
    std::optional<FileIdentity> identity)
    : path_(std::move(path))
    , content_(std::move(content))
    , refreshInterval_(timing.refreshInterval)
    , staleAge_(timing.staleAge)
    , confirmAfter_(timing.confirmAfter)
    , created_(created)
    , lastRefresh_(BootClock::now())
    , signOfLife_(created)
    , identity_(identity)
{
}

std::unique_ptr<WriterLock> WriterLock::acquire(
    const std::string& directory, LockWaiter& waiter, const LockTiming& timing)
{
    const std::string path = directory + FileName;
    const LockHolder self = LockHolder::self();
    const std::string content = self.toText();
    LockWait wait(directory, path, self, waiter, timing);
    for (;;) {
        const auto tried = BootClock::now();
        const Attempt attempt = tryToTake(directory, path, content);
        WaitStep next = WaitStep::Pause;
        switch (attempt.outcome) {
        case Attempt::Outcome::Taken: {
            std::optional<FileIdentity> identity;
            if (attempt.own) {
                identity = FileIdentity { attempt.own->st_dev, attempt.own->st_ino };
            }
            std::unique_ptr<WriterLock> lock(new WriterLock(path, content, timing, tried, identity));
            lock->brokeALock_ = wait.brokeALock();
            return lock;
        }
        case Attempt::Outcome::NamePending:
            next = wait.whileTheNameIsPending(attempt.error);
            break;
        case Attempt::Outcome::Held:
            next = wait.onTheLockThere();
            break;
        }
        if (next == WaitStep::GiveUp) {
            return nullptr;
        }
        if (next == WaitStep::Pause) {
            wait.pause();
        }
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
        if (!saysWhatOursSays()) {
            return;
        }
        if (fs.unlink(path_) == 0) {
            releasedLockContent() = content_;
            return;
        }
        if (meaningOf(errno, FileCall::Remove) == ErrorMeaning::Missing || attempt == ReleaseAttempts) {
            return;
        }
        std::this_thread::sleep_for(delay);
    }
}

void WriterLock::refresh()
{
    const auto now = BootClock::now();
    if (now - lastRefresh_ < refreshInterval_) {
        return;
    }
    touch(now);
}

void WriterLock::touch(BootClock::time_point now)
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
    const auto now = BootClock::now();
    const bool heldLong = now - created_ >= confirmAfter_;
    if (!takenOver_ && !heldLong && now - signOfLife_ < staleAge_ / 2) {
        return;
    }
    if (takenOver_ || !stillOursOnServer()) {
        takenOver_ = true;
        throw EBookFileError(EBookFileError::Reason::LockTakenOver, ENOLCK, FileName);
    }
    if (now - signOfLife_ >= staleAge_ / 2) {
        touch(now);
    } else {
        refresh();
    }
}

bool WriterLock::saysWhatOursSays() const
{
    // No look at the file's status before or after the read: on a share each
    // is a round trip more, and what the lock says is already unique to it.
    FileSystem& fs = fileSystem();
    const int fd = fs.open(path_, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0) {
        return false;
    }
    std::string content(content_.size() + 1, '\0');
    const bool same = tryingAgainWhileRefused([&] { return fs.pread(fd, content.data(), content.size(), 0); })
            == static_cast<ssize_t>(content_.size())
        && content.compare(0, content_.size(), content_) == 0;
    fs.closeAtOnce(fd);
    return same;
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
        const ErrorMeaning meaning = meaningOf(errno, FileCall::Open);
        if (meaning == ErrorMeaning::Missing || meaning == ErrorMeaning::NotARegularFile) {
            return false; // gone, or a link in its place
        }
        throw EInOutError::fromErrno(errno);
    }
    // The content too: the holder keeps no descriptor, so the file system
    // may have given the copy that broke this lock the same inode.
    struct stat there { };
    std::string content(content_.size() + 1, '\0');
    const bool same = fs.fstat(fd, &there) == 0 && there.st_dev == identity_->device && there.st_ino == identity_->inode
        && tryingAgainWhileRefused([&] { return fs.pread(fd, content.data(), content.size(), 0); })
            == static_cast<ssize_t>(content_.size())
        && content.compare(0, content_.size(), content_) == 0;
    fs.closeAtOnce(fd);
    return same;
}
