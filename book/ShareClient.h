#pragma once
// Some clients of a network share break the two rules the book stands on:
// that creating the lock file with O_EXCL succeeds for one copy only, and
// that renaming the scratch file over a book file replaces it in one step
// (ShareTraits::breaksTheRules; which clients, docs/shares.md). On such a
// mount the book is read, never changed. The gate by which the copies of one
// machine keep a file shut while one of them replaces it (MachineGate).

#include "ShareAdvice.h"
#include "UnsafeShareClient.h"

#include <optional>
#include <string>

// The file system type of the mount that holds directory (an absolute path,
// ending in '/'), when it is a client that breaks the rules ("fuse.smbnetfs",
// ...); read from /proc/self/mountinfo, which costs no round trip.
std::optional<std::string> unsafeShareClient(const std::string& directory);
// The same, from the text of a mountinfo file.
std::optional<std::string> unsafeShareClient(const std::string& directory, const std::string& mountinfo);

// The mount that holds directory (ending in '/'): its file system type
// ("ext4", "nfs4", "fuse.sshfs"; empty when unknown), what it mounts
// ("//server/agenda", "/dev/vda1"), the options its file system was given
// ("rw,data=writeback") and its device ("254:0"); from /proc/self/mountinfo,
// the directory resolved first (relative to the working one, or reached
// through a link), or from the text of one, the directory absolute and
// free of links.
struct Mount {
    std::string type;
    std::string source;
    std::string superOptions;
    std::string device;
};
Mount mountOf(const std::string& directory);
Mount mountOf(const std::string& directory, const std::string& mountinfo);
// The file system type of the mount that holds directory ("ext4", "nfs4",
// "fuse.sshfs"), or empty when unknown; from /proc/self/mountinfo or its text.
std::string mountTypeOf(const std::string& directory);
std::string mountTypeOf(const std::string& directory, const std::string& mountinfo);
// Whether a mount's options ("rw,vers=3.1.1,nolease") include option.
bool hasOption(const std::string& options, const std::string& option);
// Whether a file system of that type is ext3 or ext4, which may or may not
// keep a journal (keepsAJournal).
bool isExtType(const std::string& type);
// Whether the ext3 or ext4 file system on device ("254:0") keeps a journal:
// whether the kernel lists one for that block device (jbd2Listing, as
// /proc/fs/jbd2/ names them: "vda-8"), the device's name read from
// sysDevBlock ("/sys/dev/block/"). An ext4 made without one (mke2fs -O
// ^has_journal) shows the same type and options. False when it cannot be
// told.
bool keepsAJournal(const std::string& device, const std::string& sysDevBlock = "/sys/dev/block/",
    const std::string& jbd2Listing = "/proc/fs/jbd2/");
// Whether a file system of that type reaches its files over a network, so
// that each read waits for a round trip to a server.
bool isNetworkType(const std::string& type);
// Whether a file system of that type is the kernel's SMB client (cifs, smb3).
bool isKernelSmbType(const std::string& type);
// serverGrantsLeases (ShareAdvice.h) for that mount and the text of the
// client's /proc/fs/cifs/DebugData, where the capabilities the server
// answered each session's negotiation with are listed; a client whose
// module was told enable_oplocks=0 asks for no oplock or lease at all.
bool serverGrantsLeases(const Mount& mount, const std::string& clientDebugData, bool clientAsksForOplocks = true);

// Whether a rename over a file that a program of this machine holds open
// leaves the name missing for a moment on a file system of that type: the
// kernel's SMB and NFS clients and sshfs (docs/shares.md).
bool replacesOpenFilesInTwoSteps(const std::string& type);

// Where a rename over a file held open on this machine takes two steps, the
// copies of one machine tell each other when they hold a file that is
// replaced (the index, the free-slot file) open, and when one replaces it,
// through a lock on a local file per book file (in /tmp, made readable and
// writable by every user; one open file of its own per hold). Nothing here
// waits for the server.
class MachineGate {
public:
    MachineGate() = default;
    ~MachineGate();
    MachineGate(MachineGate&& other) noexcept;
    MachineGate& operator=(MachineGate&& other) noexcept;
    MachineGate(const MachineGate&) = delete;
    MachineGate& operator=(const MachineGate&) = delete;

    // Enters as one of the file's openers, for as long as this gate lives:
    // waits (about five seconds at the most) while a copy of this machine
    // replaces the file. Without a gate (none can be made, or the wait ran
    // out) the hold is empty and the open goes on.
    static MachineGate asOpener(const std::string& gatePath);
    // Enters alone, to replace the file: keeps new openers out, then waits
    // (about two seconds at the most) for those inside to close it. Empty
    // when the gate cannot be had alone: the file may be open on this
    // machine.
    static MachineGate alone(const std::string& gatePath);

    bool held() const { return fd_ >= 0; }

private:
    explicit MachineGate(int fd)
        : fd_(fd)
    {
    }
    int fd_ = -1;
};

// The local file of the gate of the book file name in directory (an
// absolute path ending in '/'), from the directory's identity (looked up once
// per process), or empty when it cannot be told.
std::string machineGatePath(const std::string& directory, const std::string& name);
// Whether name is one of the book files a change replaces through TEMP.TMP.
bool isReplacedBookFile(const std::string& name);
