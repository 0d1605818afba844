#pragma once
// The writer lock: while the file NOREC.REC exists in the book's directory,
// one copy of the program is changing the book and every other copy that
// wants to change it waits. Other copies only test whether the file exists;
// ours also writes into it who holds it, so that a lock left behind by a
// copy that died can be told from a live one.
//
// States: free -> waiting (another copy's lock file exists) -> held (this
// copy created the file) -> free (the file is deleted).
//
// - Taking the lock is one atomic step: the file is created with O_EXCL, so
//   of two copies that try at once exactly one gets it.
// - While waiting, the caller's LockWaiter is told that waiting begins and
//   ends, lets the caller's events run between tries (every pollInterval),
//   and is asked, after askAfter, whether to release a lock whose holder is
//   not proven alive.
// - A lock of this host whose process is gone (or has ended and waits to be
//   reaped), or that was taken before the host last booted, is stale and is
//   broken at once. A lock of this host whose process is alive is never
//   broken, the user may only wait or give up, if that process is one of
//   ours: its program's name, as the kernel gives it (/proc/PID/stat, which
//   every user may read), is "zorva", "zorva-book", the tests' driver
//   "agenda_driver" or this process's own, and it runs as the user who owns
//   the lock file (on a network share that gives every file the
//   directory's owner, a lock of that owner). A lock naming any other live
//   process, which anyone who may write the directory can plant, cannot be
//   proven dead. What /proc says is read with checked calls: a process that
//   vanishes while it is read has ended.
// - A lock of another host (or one that says nothing of its holder, or
//   names a process that is not one of ours) cannot be proven dead: it is
//   broken only when it has not changed for staleAge as this copy's clock
//   measures it (the holder refreshes the file's time during long changes),
//   or when the user, told who holds it and since when, says so, and then
//   only once this copy has seen that very lock for askAfter. A lock this
//   process has itself deleted, still found at its name while the delete is
//   pending (SMB), is waited out.
// - A judgement rests on what was read before; a lock is broken only if,
//   looked at again after the judgement (its status and what it says, read
//   through a descriptor kept open so that no other file can take its
//   inode meanwhile), it is still the lock judged: the same file saying the
//   same (every lock of ours says a token of its own), unchanged too where
//   it was judged by its age. A holder that released its lock meanwhile and
//   a new holder's lock in its place, even on the same inode with the same
//   time and size, are left alone.
// - A holder that has held the lock for confirmAfter (the question time of
//   the copies that may break it on their user's word), or that stood still
//   past half the stale age (a suspended machine, a share that did not
//   answer), looks again before each write and rename: if another copy
//   broke its lock meanwhile, its change ends there (confirmHeld). A change
//   shorter than that asks nothing more of the server. The holder measures
//   with a clock that counts the time the machine was suspended.
// - Breaking is safe when several copies find the same stale lock: the file
//   is renamed to a name of this copy's own and deleted only if it is what
//   was read just before the rename; otherwise it is put back.
// - The directory is shared with other users, who may leave anything at the
//   lock's name: a link (never followed), a FIFO (never opened blocking), a
//   directory, a file this user may not read. The lock is looked at with
//   lstat; one that is not a readable regular file says nothing of its
//   holder and is treated like any lock that cannot be proven dead. What a
//   break moves aside is removed (an empty directory too); a directory with
//   files in it is left under its new name and the waiter is told.
// - The lock file is made readable by every user (0644, whatever the umask),
//   so that a lock left by a copy that was killed can be judged by all.
// - The holder keeps no descriptor of the lock file: it is closed once the
//   holder's name is on the disk, and refreshed and released by its name.
//   An SMB server keeps every handle a client switched off had open, with
//   the client's caching lease on it: a lock it still held open could not
//   be removed once broken (its name stays pending deletion), and other
//   machines reading it would wait for the dead one to answer a lease break.
// - The destructor releases the lock on every path, deleting the file only
//   while it is still this copy's own, trying again briefly where a
//   network file system refuses at first (another client has it open). A
//   lock this process could not remove is its own, and is taken over at
//   once by its next acquire.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

struct LockTiming {
    std::chrono::milliseconds pollInterval { 20 };
    // How long a lock that cannot be proven dead must stay unchanged before
    // it is broken without asking.
    std::chrono::milliseconds staleAge { std::chrono::minutes(10) };
    // How long to wait before the user is told who holds the lock and may
    // break it.
    std::chrono::milliseconds askAfter { std::chrono::seconds(15) };
    // How long the holder goes on before it confirms its lock before each
    // write: no longer than the waiting copies' askAfter (the window's
    // question time), so that a lock broken on a user's word stops its
    // holder's change before the next write.
    std::chrono::milliseconds confirmAfter { std::chrono::seconds(15) };
    // How often the holder refreshes the file's time during a long change.
    // Every refresh waits for the server of a share; a sign of life every
    // half minute is plenty against a stale age of minutes.
    std::chrono::milliseconds refreshInterval { std::chrono::seconds(30) };
};

// Who holds a lock, as its file says.
struct LockHolder {
    std::string host;
    std::string machineId;
    std::string bootId;
    std::string pidNamespace;
    pid_t pid = 0;
    std::uint64_t processStart = 0; // the holder's start time, in clock ticks since boot
    std::int64_t since = 0; // when it took the lock, seconds since the epoch
    std::string nonce;

    std::string toText() const;
    static std::optional<LockHolder> fromText(const std::string& text);
    // This process, now.
    static LockHolder self();
};

// What the waiting copy is told of a lock's holder.
struct LockHolderReport {
    bool known = false; // the lock file says who holds it
    std::string host;
    pid_t pid = 0;
    std::int64_t since = 0; // seconds since the epoch: when it was taken, or the file's time
    bool runningHere = false; // proven alive on this machine: it is never broken
};

enum class LockAnswer { Release, Wait, GiveUp };

// What the lock needs of its caller while it waits for another copy.
class LockWaiter {
public:
    virtual ~LockWaiter() = default;
    virtual void waitingBegins() = 0;
    virtual void waitingEnds() = 0;
    // Lets the caller's event loop run once, between two tries.
    virtual void letEventsRun() = 0;
    // Asked after LockTiming::askAfter, and again four times as long after
    // each Wait. Release is ignored for a holder running here.
    virtual LockAnswer askWhetherToRelease(const LockHolderReport& holder) = 0;
    // Asked at each pass: true gives the change up at once (the window is
    // being closed).
    virtual bool shouldGiveUp() { return false; }
    // A broken lock was a directory with files in it: it was left in the
    // directory under this name, for the owner or the administrator.
    virtual void brokenLockLeftBehind(const std::string& /*fileName*/) { }
};

// The time since this machine booted, the time it was suspended included
// (CLOCK_BOOTTIME): a holder on a laptop suspended in the middle of a change
// must count that time, as the copies that waited meanwhile did.
struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

class WriterLock {
public:
    static constexpr const char* FileName = "NOREC.REC";

    // Waits for and takes the lock of the book in directory (ending in '/').
    // Returns nothing when the user chose to give the change up while
    // waiting. Raises EInOutError when the lock file cannot be created, and
    // EBookFileError when a lock to be broken belongs to another user who
    // alone may remove it.
    static std::unique_ptr<WriterLock> acquire(
        const std::string& directory, LockWaiter& waiter, const LockTiming& timing = {});
    ~WriterLock();
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    // Tells other copies that the holder is alive; cheap to call often.
    void refresh();

    // Raises EBookFileError (LockTakenOver) when the lock is no longer this
    // copy's: a holder that was slow or stood still (a machine suspended, a
    // share that did not answer for seconds) may find that another copy
    // broke its lock, on its user's word or for stale, and changed the book
    // meanwhile, and what it read before is then out of date. Called before
    // each write and rename of a change. Another copy breaks a lock on its
    // user's word only after seeing it for askAfter, and without asking only
    // after seeing it unchanged for the stale age: until the lock has been
    // held for confirmAfter, and half the stale age has passed since the
    // holder's last sign of life, nothing is asked; after it, the lock's
    // name is opened again (on a share the server is asked) at every call,
    // and a lock still this copy's is refreshed as refresh() would.
    void confirmHeld();

    // Whether taking this lock broke another copy's: that copy's change may
    // have been cut short at any step and have left files of its own, and
    // the book is looked at more closely before this change (Book.h).
    bool brokeALock() const { return brokeALock_; }

private:
    // Which file the lock is, told apart from one another copy made at its
    // name after breaking it.
    struct FileIdentity {
        dev_t device;
        ino_t inode;
    };

    WriterLock(std::string path, std::string content, const LockTiming& timing, BootClock::time_point created,
        std::optional<FileIdentity> identity);

    // Whether the lock's name leads to this copy's file as the server sees
    // it, not as the client cached it.
    bool stillOursOnServer() const;
    void touch(BootClock::time_point now);

    // Whether the file at path_ has the identity of the one this copy made
    // (identity_ known).
    bool sameFile() const;
    // Whether the lock file at path_ is still the one this copy made.
    bool stillOurs() const;
    // Whether the file at path_ says what this copy's lock says, read by its
    // name; false when it cannot be read. What a lock says holds a token no
    // other lock has, which is proof enough to delete it.
    bool saysWhatOursSays() const;

    std::string path_;
    std::string content_;
    std::chrono::milliseconds refreshInterval_;
    std::chrono::milliseconds staleAge_;
    std::chrono::milliseconds confirmAfter_;
    BootClock::time_point created_; // the start of the call that made it
    BootClock::time_point lastRefresh_;
    // When the file last changed on the server at the earliest: the start of
    // the call that made or refreshed it.
    BootClock::time_point signOfLife_;
    bool takenOver_ = false;
    bool brokeALock_ = false;
    std::optional<FileIdentity> identity_;
};
