/*
 * Forks a child that changes identity, runs the body and sends its findings back through a pipe,
 * with the result as exit status.
 */
#include "OtherUser.h"

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

std::string whyNoOtherUser()
{
    return geteuid() == 0 ? std::string() : std::string("only root can run parts of a test as another user");
}

int runAs(const OtherUser& user, const std::function<int(std::string& out)>& body, std::string* out)
{
    int channel[2];
    if (pipe(channel) < 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        close(channel[0]);
        // Groups and gid go first, because once the uid is given up the process may no longer
        // change them. Setting real, effective and saved ids leaves no way back to root.
        if (setgroups(user.groups.size(), user.groups.data()) < 0 || setresgid(user.gid, user.gid, user.gid) < 0
            || setresuid(user.uid, user.uid, user.uid) < 0) {
            _exit(255);
        }
        umask(user.umask);
        std::string findings;
        const int result = body(findings);
        for (std::size_t done = 0; done < findings.size();) {
            // write may take only part of a long text, so the loop goes on from where it stopped.
            const ssize_t n = write(channel[1], findings.data() + done, findings.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        _exit(result);
    }
    close(channel[1]);
    std::string findings;
    char buffer[4096];
    ssize_t n;
    // Drained before waitpid: a child with more findings than the pipe holds would block in write
    // while the parent waited for its end.
    while ((n = read(channel[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            findings.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(channel[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (out != nullptr) {
        *out = findings;
    }
    // 255 is reserved for a failed change of identity, so a body that returns 255 also comes back
    // as -1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) {
        return -1;
    }
    return WEXITSTATUS(status);
}
