// Which mounts the book may be changed on: the clients that break the lock
// and the replacement of files are told apart by the type of the mount that
// holds the book's directory, which also tells a network share (where the
// search reads ahead) from a local disk.

#include "ShareClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
