#include "LocalProcess.h"

#include "FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace {

// The fields of /proc/PID/stat after the command's closing parenthesis,
// from field 3 (the state) on, separated by single blanks.
bool parseFields(const std::string& text, LocalProcess& process)
{
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 > text.size()) {
        return false;
    }
    process.command = text.substr(open + 1, close - open - 1);
    std::size_t at = close + 2;
    for (int field = 3; at < text.size(); ++field) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const char* first = text.data() + at;
        const char* last = text.data() + end;
        if (field == 3) {
            // Z: ended, not reaped yet; X: dead.
            process.state = *first == 'Z' || *first == 'X' ? LocalProcess::State::Ended : LocalProcess::State::Running;
        } else if (field == 22) {
            const auto parsed = std::from_chars(first, last, process.startTime);
            return parsed.ec == std::errc() && parsed.ptr == last;
        }
        at = end + 1;
    }
    return false;
}

} // namespace

LocalProcess LocalProcess::read(pid_t pid)
{
    LocalProcess process;
    // The whole line is well under a kilobyte; a command may hold blanks and
    // parentheses of its own, so fields are counted from the last ')'.
    char buffer[1024];
    const ssize_t n
        = fileSystem().readProcessFile("/proc/" + std::to_string(pid) + "/stat", buffer, sizeof buffer, &process.user);
    if (n < 0) {
        // Gone before the open, or between the open and the read.
        if (errno == ENOENT || errno == ESRCH) {
            process.state = State::Ended;
        }
        return process;
    }
    const std::string text(buffer, static_cast<std::size_t>(n));
    if (!parseFields(text, process)) {
        return {};
    }
    return process;
}
