// book_watch DIR STOPFILE: opens the book's three files read-write every
// 5 ms, as a copy of the program's original design does at every command
// (and which, should an open fail, would create all three empty), until
// STOPFILE exists (bounded: 20 minutes). Prints each file it found missing
// at once ("missing NAME ERRNO-TEXT", then "trace at SECONDS", the time of
// day, to be laid beside the other machines' traces), "watched ROUNDS
// rounds, MISSES missing" every 200 rounds and at the end (so that a guest
// stopped from outside has told everything), and exits 3 when any was
// missing, 0 otherwise.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void tellTheTime(void)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    printf("trace at %lld.%03ld\n", (long long)now.tv_sec, now.tv_nsec / 1000000);
}

int main(int argc, char* argv[])
{
    if (argc != 3) {
        fprintf(stderr, "usage: book_watch DIR STOPFILE\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    const char* names[] = {"ZORVA.MDF", "ZORVA.MDI", "ZORVA.MEI"};
    const long maxRounds = 20L * 60 * 1000 / 5;
    long rounds = 0;
    long misses = 0;
    while (rounds < maxRounds && access(argv[2], F_OK) != 0) {
        int fds[3];
        for (int i = 0; i < 3; ++i) {
            char path[4096];
            snprintf(path, sizeof path, "%s/%s", argv[1], names[i]);
            fds[i] = open(path, O_RDWR);
            if (fds[i] < 0 && (errno == ENOENT || errno == ESTALE)) {
                ++misses;
                printf("missing %s %s\n", names[i], strerror(errno));
                tellTheTime();
            } else if (fds[i] < 0) {
                printf("open %s %s\n", names[i], strerror(errno));
                tellTheTime();
            }
        }
        for (int i = 0; i < 3; ++i) {
            if (fds[i] >= 0) {
                close(fds[i]);
            }
        }
        ++rounds;
        if (rounds % 200 == 0) {
            printf("watched %ld rounds, %ld missing\n", rounds, misses);
        }
        const struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    printf("watched %ld rounds, %ld missing\n", rounds, misses);
    return misses > 0 ? 3 : 0;
}
