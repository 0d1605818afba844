// share_mount SOURCE TARGET TYPE OPTIONS: mounts a share with the raw
// mount(2) call and the kernel's own text options, the way the guest has no
// mount.cifs or mount.nfs helper to do it.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>

int main(int argc, char* argv[])
{
    if (argc != 5) {
        fprintf(stderr, "usage: share_mount SOURCE TARGET TYPE OPTIONS\n");
        return 2;
    }
    if (mount(argv[1], argv[2], argv[3], 0, argv[4]) != 0) {
        fprintf(stderr, "mount %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    return 0;
}
