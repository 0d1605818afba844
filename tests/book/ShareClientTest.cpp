// Which mounts the book may be changed on: the clients that break the lock
// and the replacement of files are told apart by the type of the mount that
// holds the book's directory, which also tells a network share (where the
// search reads ahead) from a local disk.

#include "ShareClient.h"
#include "ShareTraits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

TEST(ShareClient, OnlyClientsThatBreakTheRulesAreRefusedAndSharesAreToldFromDisks)
{
    const std::string mountinfo = "22 1 8:1 / / rw,relatime - ext4 /dev/vda rw\n"
                                  "40 22 0:50 / /mnt/escritorio rw,nosuid - fuse.smbnetfs smbnetfs rw,user_id=0\n"
                                  "41 22 0:51 / /mnt/escritorio/antigo rw - cifs //server/agenda rw,vers=3.1.1\n"
                                  "42 22 0:52 / /mnt/nfs rw - nfs4 server:/srv/agenda rw,vers=4.1\n"
                                  "43 22 0:53 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
                                  "44 22 0:54 / /mnt/com\\040espaco rw - fuse.smbnetfs smbnetfs rw\n"
                                  "45 22 0:55 / /mnt/ssh rw - fuse.sshfs agenda@server:/srv rw\n"
                                  "46 22 8:2 / /media/pen rw - fuseblk /dev/sdb1 rw\n"
                                  "47 22 0:56 / /dev/shm rw - tmpfs tmpfs rw\n";
    struct Case {
        const char* directory;
        const char* refused; // nullptr: changes allowed
        bool network;
        bool kernelSmb = false;
        bool twoStepReplace = false; // the copies of a machine take the gate
    };
    const Case cases[] = {
        { "/home/ana/Agenda/", nullptr, false },
        { "/mnt/escritorio/127.0.0.1/agenda/", "fuse.smbnetfs", true },
        { "/mnt/escritorio/antigo/", nullptr, true, true, true }, // a kernel mount inside it
        { "/mnt/escritoriox/", nullptr, false },
        { "/mnt/nfs/agenda/", nullptr, true, false, true },
        { "/run/user/1000/gvfs/smb-share:server=s,share=agenda/", "fuse.gvfsd-fuse", true },
        { "/mnt/com espaco/agenda/", "fuse.smbnetfs", true },
        { "/mnt/ssh/agenda/", nullptr, true, false, true },
        { "/media/pen/agenda/", nullptr, false }, // a local disk through FUSE
        { "/dev/shm/agenda/", nullptr, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        const auto refused = unsafeShareClient(c.directory, mountinfo);
        if (c.refused) {
            EXPECT_EQ(refused, c.refused);
        } else {
            EXPECT_EQ(refused, std::nullopt);
        }
        EXPECT_EQ(isNetworkType(mountTypeOf(c.directory, mountinfo)), c.network);
        EXPECT_EQ(isKernelSmbType(mountTypeOf(c.directory, mountinfo)), c.kernelSmb);
        EXPECT_EQ(replacesOpenFilesInTwoSteps(mountTypeOf(c.directory, mountinfo)), c.twoStepReplace);
    }
}

// What the core asks of a share, one mount line at a time: each client's
// traits as the share tests found them (tests/shares), and a local file
// system's, which change nothing.
TEST(ShareTraits, EachMountLineGivesItsClientsTraits)
{
    ShareTraits local;
    ShareTraits journaled = local; // its flushes carry the writes sent off before them
    journaled.flushCarriesWritesBegun = true;
    ShareTraits network = local;
    network.crossesANetwork = network.sizesMayLag = network.ownerMayBeShared = true;
    ShareTraits twoSteps = network; // the name missing a moment while a program here holds the file
    twoSteps.replacesOpenFilesInTwoSteps = true;
    ShareTraits kernelSmb = twoSteps;
    kernelSmb.movesReplacedFileAside = kernelSmb.removedOpenFilesKeepTheirName = true;
    kernelSmb.trustsCachedPages = false;
    kernelSmb.mayOpenReplacedFiles = kernelSmb.keepsHandlesAfterClose = true;
    const auto breaking = [&](const char* client) {
        ShareTraits traits = network;
        traits.breaksTheRules = client;
        return traits;
    };
    struct Case {
        const char* line; // after "40 22 0:50 / /mnt/agenda "
        ShareTraits expected;
    };
    const Case cases[] = {
        { "rw,relatime - cifs //server/agenda rw,vers=3.1.1,cache=strict,actimeo=1", kernelSmb },
        { "rw - cifs //server/agenda rw", kernelSmb },
        { "rw,nosuid - cifs //server/agenda rw,vers=3.0,uid=1000,forceuid,closetimeo=1,nobrl", kernelSmb },
        { "rw - smb3 //server/agenda rw,vers=3.1.1", kernelSmb },
        { "rw - nfs server:/srv/agenda rw,vers=3,hard,proto=tcp", twoSteps },
        { "rw - nfs4 server:/srv/agenda rw,vers=4.2,sec=sys", twoSteps },
        { "rw,nosuid,nodev - fuse.sshfs agenda@server:/srv rw,user_id=1000,group_id=1000", twoSteps },
        { "rw,nosuid,nodev - fuse.smbnetfs smbnetfs rw,user_id=0", breaking("fuse.smbnetfs") },
        { "rw,nosuid,nodev - fuse.gvfsd-fuse gvfsd-fuse rw,user_id=1000", breaking("fuse.gvfsd-fuse") },
        { "rw - fuse.gvfs-fuse-daemon gvfs-fuse-daemon rw", breaking("fuse.gvfs-fuse-daemon") },
        { "rw - fuse.fusesmb fusesmb rw", breaking("fuse.fusesmb") },
        { "rw - 9p share rw,trans=virtio", network },
        { "rw,relatime - ext4 /dev/vda1 rw", journaled },
        { "rw,relatime - ext3 /dev/vda1 rw,data=ordered", journaled },
        { "rw,relatime - ext4 /dev/vda1 rw,data=writeback", local }, // data may come after its blocks
        { "rw,relatime - ext4 /dev/vda1 rw,nodelalloc,data=journal", journaled },
        { "rw,nosuid,nodev - tmpfs tmpfs rw,size=1024k", local },
        { "rw,relatime - overlay overlay rw,lowerdir=/l,upperdir=/u,workdir=/w", local },
        { "rw - fuseblk /dev/sdb1 rw,user_id=0", local }, // a local disk through FUSE
        { "rw - xfs /dev/sda2 rw", local },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string mountinfo
            = std::string("22 1 8:1 / / rw - ext4 /dev/vda rw\n40 22 0:50 / /mnt/agenda ") + c.line + "\n";
        EXPECT_EQ(ShareTraits::of("/mnt/agenda/", mountinfo, true), c.expected);
        EXPECT_EQ(ShareTraits::of("/home/ana/", mountinfo, true), journaled); // beside the mount, on the root's ext4
        // An ext4 made without a journal has no commit to carry a write:
        // each is flushed by itself, as on a disk of any other kind.
        ShareTraits unjournaled = c.expected;
        unjournaled.flushCarriesWritesBegun = false;
        EXPECT_EQ(ShareTraits::of("/mnt/agenda/", mountinfo, false), unjournaled);
    }
    EXPECT_EQ(ShareTraits::ofMountType(""), local); // no mount table to read
    EXPECT_EQ(mountOf("/mnt/agenda/",
                  "22 1 8:1 / / rw - ext4 /dev/vda rw\n40 22 254:3 / /mnt/agenda rw - ext4 "
                  "/dev/vdb rw\n")
                  .device,
        "254:3");
}

// Whether an ext4 keeps a journal, from the kernel's list of journals and
// the block device's name, on trees made to look like /sys/dev/block and
// /proc/fs/jbd2.
TEST(ShareTraits, AJournalIsToldByTheBlockDeviceItIsKeptFor)
{
    char pattern[] = "/tmp/agenda-journal-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    const std::filesystem::path devices = root / "sys/dev/block";
    const std::filesystem::path journals = root / "proc/fs/jbd2";
    std::filesystem::create_directories(devices);
    std::filesystem::create_directories(journals);
    std::filesystem::create_symlink("../../devices/pci0000:00/virtio2/block/vda", devices / "254:0");
    std::filesystem::create_symlink("../../devices/pci0000:00/virtio3/block/vdb", devices / "254:16");
    std::filesystem::create_symlink("../../devices/virtual/block/dm-0", devices / "253:0");
    std::filesystem::create_symlink("../../devices/pci0000:00/virtio3/block/vdb/vdb1", devices / "254:17");
    std::filesystem::create_directory(journals / "vdb1-8"); // a partition's: not its disk's
    std::filesystem::create_directory(journals / "dm-0-8");
    std::filesystem::create_directory(journals / "vda-extra"); // no inode number: not a journal's name
    const std::string sys = devices.string() + "/";
    const std::string jbd2 = journals.string() + "/";
    struct Case {
        const char* device;
        bool journaled;
    };
    const Case cases[] = {
        { "254:0", false }, // vda: only names that merely begin with it
        { "254:16", false }, // vdb
        { "254:17", true }, // vdb1
        { "253:0", true }, // dm-0
        { "0:52", false }, // no block device (a share, tmpfs)
        { "", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(keepsAJournal(c.device, sys, jbd2), c.journaled);
    }
    EXPECT_FALSE(keepsAJournal("253:0", sys, (root / "no-proc/").string())); // nothing to tell by
    std::filesystem::remove_all(root);
}

// What the core makes of a failed call: the same errno means another thing
// after another call, and errors it does not tell apart mean Other.
TEST(ShareTraits, ErrorsMeanWhatTheirCallMakesThem)
{
    struct Case {
        int error;
        FileCall call;
        ErrorMeaning meaning;
    };
    const Case cases[] = {
        { ENOENT, FileCall::Open, ErrorMeaning::Missing },
        { ENOENT, FileCall::CreateExclusive,
            ErrorMeaning::Missing }, // SMB: pending deletion, if the directory is there
        { ENOENT, FileCall::Use, ErrorMeaning::ReplacedUnderYou }, // read by name (sshfs)
        { ENOENT, FileCall::LookUp, ErrorMeaning::Missing },
        { ENOENT, FileCall::Rename, ErrorMeaning::Missing },
        { ENOENT, FileCall::Remove, ErrorMeaning::Missing },
        { ESTALE, FileCall::Open, ErrorMeaning::ReplacedUnderYou },
        { ESTALE, FileCall::Use, ErrorMeaning::ReplacedUnderYou },
        { EINVAL, FileCall::Open, ErrorMeaning::RefusedForAMoment }, // SMB: a lease of the file replaced
        { EINVAL, FileCall::CreateExclusive, ErrorMeaning::RefusedForAMoment },
        { EINVAL, FileCall::Use, ErrorMeaning::Other },
        { EAGAIN, FileCall::Open, ErrorMeaning::RefusedForAMoment }, // SMB: the session made again
        { EAGAIN, FileCall::CreateExclusive, ErrorMeaning::RefusedForAMoment },
        { EAGAIN, FileCall::Use, ErrorMeaning::Other },
        { EACCES, FileCall::Rename, ErrorMeaning::RefusedForAMoment }, // SMB: open elsewhere on this machine
        { EBUSY, FileCall::Rename, ErrorMeaning::RefusedForAMoment },
        { EBUSY, FileCall::Remove, ErrorMeaning::Other },
        { EACCES, FileCall::Remove, ErrorMeaning::Denied }, // a sticky directory
        { EPERM, FileCall::Remove, ErrorMeaning::Denied },
        { EPERM, FileCall::Rename, ErrorMeaning::Denied },
        { EACCES, FileCall::Open, ErrorMeaning::Denied },
        { EACCES, FileCall::Use, ErrorMeaning::RefusedForAMoment }, // SMB: another machine's byte-range lock
        { EBUSY, FileCall::CreateExclusive, ErrorMeaning::RefusedForAMoment }, // SMB: a delete pending
        { EEXIST, FileCall::CreateExclusive, ErrorMeaning::AlreadyThere },
        { EEXIST, FileCall::Remove, ErrorMeaning::NotEmpty },
        { ENOTEMPTY, FileCall::Remove, ErrorMeaning::NotEmpty },
        { ENOSPC, FileCall::Use, ErrorMeaning::NoSpace },
        { EDQUOT, FileCall::CreateExclusive, ErrorMeaning::NoSpace },
        { ELOOP, FileCall::Open, ErrorMeaning::NotARegularFile }, // a link, not followed
        { ELOOP, FileCall::LookUp, ErrorMeaning::Other },
        { EISDIR, FileCall::Open, ErrorMeaning::NotARegularFile },
        { ESPIPE, FileCall::Use, ErrorMeaning::NotARegularFile },
        { EIO, FileCall::Use, ErrorMeaning::Other },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "errno " << c.error << ", call " << static_cast<int>(c.call));
        EXPECT_EQ(meaningOf(c.error, c.call), c.meaning);
    }
}

// The gate by which the copies of one machine keep a book file shut while
// one of them replaces it on SMB: openers wait while a copy is inside
// alone, a copy waits for the openers inside before it is alone, and gives
// up (so that it moves the file aside instead) while one stays.
class MachineGateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zorva-gate-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory_ = pattern;
        gate_ = directory_ + "/gate";
    }
    void TearDown() override
    {
        ::unlink(gate_.c_str());
        ::rmdir(directory_.c_str());
    }
    std::string directory_;
    std::string gate_;
};

TEST_F(MachineGateTest, OpenersWaitForTheReplacingCopyAndItForThem)
{
    MachineGate first = MachineGate::asOpener(gate_);
    MachineGate second = MachineGate::asOpener(gate_);
    ASSERT_TRUE(first.held());
    ASSERT_TRUE(second.held()); // openers share the gate
    EXPECT_FALSE(MachineGate::alone(gate_).held()); // gives up while one holds the file
    first = MachineGate();
    std::thread leaves([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        second = MachineGate();
    });
    MachineGate replacing = MachineGate::alone(gate_); // waits for the last to leave
    leaves.join();
    ASSERT_TRUE(replacing.held());
    std::atomic<bool> entered { false };
    std::thread opener([&] { entered = MachineGate::asOpener(gate_).held(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(entered); // kept out while the file is replaced
    replacing = MachineGate();
    opener.join();
    EXPECT_TRUE(entered);
    struct stat info { };
    ASSERT_EQ(::stat(gate_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u); // every user's copies share it
}

TEST_F(MachineGateTest, WithoutAGateFileTheHoldIsEmpty)
{
    ASSERT_EQ(::mkdir(gate_.c_str(), 0755), 0); // not a file
    EXPECT_FALSE(MachineGate::asOpener(gate_).held());
    EXPECT_FALSE(MachineGate::alone(gate_).held());
    ::rmdir(gate_.c_str());
    EXPECT_FALSE(MachineGate::asOpener("").held());
    EXPECT_FALSE(MachineGate::asOpener(directory_ + "/no/such/gate").held());
}

// Whether the server grants leases on the book's files, from the client's
// own lists: the capabilities each session was answered with (Samba as it
// ships offers leasing, 0x2; with "smb2 leases = no" it does not), for the
// session that holds the book's share, unless the client was told to ask for
// none (the mount's nolease, the module's enable_oplocks=0).
TEST(ShareClient, LeasesAreToldFromTheCapabilitiesOfTheSessionThatHoldsTheBooksShare)
{
    const auto debugData = [](const std::string& firstCapabilities, const std::string& secondCapabilities) {
        return "Servers: \n"
               "1) ConnectionId: 0x1 Hostname: 10.77.0.1 \n"
               "Number of credits: 916 Dialect 0x311\n\n"
               "\tSessions: \n"
               "\t1) Address: 10.77.0.1 Uses: 1 Capability: 0x"
            + firstCapabilities
            + "\tSession Status: 1 \n"
              "\tShares: \n"
              "\t0) IPC: \\\\10.77.0.1\\IPC$ Mounts: 1 DevInfo: 0x0 Attributes: 0x0\n"
              "\t1) \\\\10.77.0.1\\book Mounts: 1 DevInfo: 0x20 Attributes: 0x1006f\n"
              "\t\tServer interfaces: 1\tLast updated: 0 seconds ago\n"
              "\t\tCapabilities: 0x7\n\n"
              "2) ConnectionId: 0x2 Hostname: Arquivos \n"
              "\tSessions: \n"
              "\t1) Address: 10.77.0.9 Uses: 1 Capability: 0x"
            + secondCapabilities
            + "\tSession Status: 1 \n"
              "\tShares: \n"
              "\t1) \\\\Arquivos\\Agenda Mounts: 2 DevInfo: 0x20 Attributes: 0x1006f\n"
              "\t2) \\\\Arquivos\\com espaco Mounts: 1 DevInfo: 0x20 Attributes: 0x1006f\n";
    };
    const std::string shipped = debugData("300047", "300045");
    const std::string recommended = debugData("300045", "300047");
    struct Case {
        const char* what;
        Mount mount;
        const std::string& lists;
        bool granted;
    };
    const Case cases[] = {
        { "as Samba ships", { "cifs", "//10.77.0.1/book", "rw,vers=3.1.1,actimeo=1", "0:23" }, shipped, true },
        { "leases off", { "cifs", "//10.77.0.1/book", "rw,vers=3.1.1,actimeo=1", "0:23" }, recommended, false },
        { "the client told nolease", { "cifs", "//10.77.0.1/book", "rw,vers=3.1.1,nolease,actimeo=1", "0:23" }, shipped,
            false },
        { "a folder of the share, named in other capitals", { "smb3", "//arquivos/agenda/escritorio", "rw", "0:24" },
            recommended, true },
        { "a share whose name has a blank", { "cifs", "//arquivos/com espaco", "rw", "0:27" }, recommended, true },
        { "the other server's share", { "cifs", "//arquivos/agenda", "rw", "0:24" }, shipped, false },
        { "a share the client does not list", { "cifs", "//10.77.0.1/outro", "rw", "0:25" }, shipped, false },
        { "no list (the client's module without it)", { "cifs", "//10.77.0.1/book", "rw", "0:23" }, "", false },
        { "not the kernel's SMB client", { "nfs4", "10.77.0.1:/book", "rw,vers=4.1", "0:26" }, shipped, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(serverGrantsLeases(c.mount, c.lists), c.granted);
        EXPECT_FALSE(serverGrantsLeases(c.mount, c.lists, false)); // the module told enable_oplocks=0
    }
    EXPECT_FALSE(serverGrantsLeases("/")); // a local disk here
    EXPECT_EQ(mountOf("/mnt/agenda/",
                  "22 1 8:1 / / rw - ext4 /dev/vda rw\n"
                  "40 22 0:50 / /mnt/agenda rw - cifs //server/com\\040espaco rw,vers=3.1.1\n")
                  .source,
        "//server/com espaco");
}
