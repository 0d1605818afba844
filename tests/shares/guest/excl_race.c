// excl_race HOST PORT NAME ROUNDS: races another machine for an O_CREAT|O_EXCL
// create of one file name per round in the current directory. Before each
// round both machines tell the host they are ready (a UDP "ready ROUND NAME")
// and wait for its "go ROUND", so that their creates cross on the wire.
// Prints "round R won", "round R lost" or "round R error TEXT".
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int waitForGo(int sock, const struct sockaddr_in* host, int round, const char* name)
{
    char message[64];
    snprintf(message, sizeof message, "ready %d %s", round, name);
    char expected[32];
    snprintf(expected, sizeof expected, "go %d", round);
    for (int attempt = 0; attempt < 600; ++attempt) {  // 600 x 100 ms at most
        sendto(sock, message, strlen(message), 0, (const struct sockaddr*)host, sizeof *host);
        struct pollfd p = {sock, POLLIN, 0};
        while (poll(&p, 1, 100) > 0) {
            char reply[64];
            ssize_t n = recv(sock, reply, sizeof reply - 1, 0);
            if (n <= 0) {
                break;
            }
            reply[n] = '\0';
            if (strcmp(reply, expected) == 0) {
                return 0;
            }
        }
    }
    return -1;
}

int main(int argc, char* argv[])
{
    if (argc != 5) {
        fprintf(stderr, "usage: excl_race HOST PORT NAME ROUNDS\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    struct sockaddr_in host = {0};
    host.sin_family = AF_INET;
    host.sin_port = htons((unsigned short)atoi(argv[2]));
    inet_pton(AF_INET, argv[1], &host.sin_addr);
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    const int rounds = atoi(argv[4]);
    for (int round = 0; round < rounds; ++round) {
        if (waitForGo(sock, &host, round, argv[3]) != 0) {
            printf("round %d error no go from the host\n", round);
            return 1;
        }
        char file[32];
        snprintf(file, sizeof file, "race-%d", round);
        int fd = open(file, O_CREAT | O_EXCL | O_WRONLY, 0644);
        if (fd >= 0) {
            close(fd);
            printf("round %d won\n", round);
        } else if (errno == EEXIST) {
            printf("round %d lost\n", round);
        } else {
            printf("round %d error %s\n", round, strerror(errno));
        }
    }
    return 0;
}
