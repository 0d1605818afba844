// Which mounts the book may be changed on: the clients that break the lock
// and the replacement of files are told apart by the type of the mount that
// holds the book's directory.

#include "ShareClient.h"

#include <gtest/gtest.h>

TEST(ShareClient, OnlyClientsThatBreakTheRulesAreRefused)
{
    const std::string mountinfo = "22 1 8:1 / / rw,relatime - ext4 /dev/vda rw\n"
                                  "40 22 0:50 / /mnt/escritorio rw,nosuid - fuse.smbnetfs smbnetfs rw,user_id=0\n"
                                  "41 22 0:51 / /mnt/escritorio/antigo rw - cifs //server/agenda rw,vers=3.1.1\n"
                                  "42 22 0:52 / /mnt/nfs rw - nfs4 server:/srv/agenda rw,vers=4.1\n"
                                  "43 22 0:53 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
                                  "44 22 0:54 / /mnt/com\\040espaco rw - fuse.smbnetfs smbnetfs rw\n"
                                  "45 22 0:55 / /mnt/ssh rw - fuse.sshfs agenda@server:/srv rw\n";
    struct Case {
        const char* directory;
        const char* refused; // nullptr: changes allowed
    };
    const Case cases[] = {
        { "/home/ana/Agenda/", nullptr },
        { "/mnt/escritorio/127.0.0.1/agenda/", "fuse.smbnetfs" },
        { "/mnt/escritorio/antigo/", nullptr }, // a kernel mount inside it
        { "/mnt/escritoriox/", nullptr },
        { "/mnt/nfs/agenda/", nullptr },
        { "/run/user/1000/gvfs/smb-share:server=s,share=agenda/", "fuse.gvfsd-fuse" },
        { "/mnt/com espaco/agenda/", "fuse.smbnetfs" },
        { "/mnt/ssh/agenda/", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        const auto refused = unsafeShareClient(c.directory, mountinfo);
        if (c.refused) {
            EXPECT_EQ(refused, c.refused);
        } else {
            EXPECT_EQ(refused, std::nullopt);
        }
    }
}
