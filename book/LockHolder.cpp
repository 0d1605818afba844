// Who holds a writer lock: the text a holder writes into the lock file, and
// what this process would write there.

#include "LocalProcess.h"
#include "WriterLock.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sstream>
#include <sys/random.h>
#include <unistd.h>

namespace {

// The first line of a small file of the system; empty when it cannot be read.
std::string firstLineOf(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return {};
    }
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) {
        return {};
    }
    const std::string text(buffer, static_cast<std::size_t>(n));
    return text.substr(0, text.find('\n'));
}

std::string hostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) < 0) {
        return {};
    }
    return name;
}

std::string currentPidNamespace()
{
    char target[128] = {};
    ssize_t n = readlink("/proc/self/ns/pid", target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// A process number as a lock file gives it; 0 when it is none.
pid_t parsePid(const std::string& text)
{
    const long long value = std::stoll(text);
    return value > 0 && value <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(value) : 0;
}

// Fills bytes from the kernel's random source.
void fillRandom(void* bytes, std::size_t size)
{
    auto* at = static_cast<unsigned char*>(bytes);
    while (size > 0) {
        const ssize_t n = getrandom(at, size, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // No random source: the time and the process number still tell
            // this process's tokens from another's.
            const auto fallback
                = static_cast<unsigned long long>(std::time(nullptr)) ^ (getpid() * 0x9e3779b97f4a7c15ULL);
            for (std::size_t i = 0; i < size; ++i) {
                at[i] ^= static_cast<unsigned char>(fallback >> (8 * (i % 8)));
            }
            return;
        }
        at += n;
        size -= static_cast<std::size_t>(n);
    }
}

// A bijection of 64-bit values that spreads every bit of its argument
// (the finalizer of splitmix64).
std::uint64_t spread(std::uint64_t x)
{
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A token that tells one lock from every other: a key read from the
// kernel's random source once per process (again in a child after fork),
// spread with a count of the locks this process made. Two tokens of one
// process differ by construction, two of different processes by chance
// (128 random bits). Reading the random source for every lock cost more
// than the rest of taking it.
std::string lockToken()
{
    static std::mutex mutex;
    static pid_t keyOf = 0;
    static std::uint64_t key[2] = {};
    static std::uint64_t made = 0;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        if (keyOf != getpid()) {
            keyOf = getpid();
            made = 0;
            fillRandom(key, sizeof key);
        }
        ++made;
        first = spread(key[0] + made * 0x9e3779b97f4a7c15ULL);
        second = spread(key[1] ^ first);
    }
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(first),
        static_cast<unsigned long long>(second));
    return text;
}

} // namespace

std::string LockHolder::toText() const
{
    std::ostringstream out;
    out << "Agenda writer lock\n"
        << "host=" << host << "\n"
        << "machine=" << machineId << "\n"
        << "boot=" << bootId << "\n"
        << "pidns=" << pidNamespace << "\n"
        << "pid=" << pid << "\n"
        << "start=" << processStart << "\n"
        << "since=" << since << "\n"
        << "nonce=" << nonce << "\n";
    return out.str();
}

std::optional<LockHolder> LockHolder::fromText(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != "Agenda writer lock") {
        return std::nullopt;
    }
    LockHolder holder;
    try {
        while (std::getline(in, line)) {
            auto equals = line.find('=');
            if (equals == std::string::npos) {
                continue;
            }
            std::string key = line.substr(0, equals);
            std::string value = line.substr(equals + 1);
            if (key == "host")
                holder.host = value;
            else if (key == "machine")
                holder.machineId = value;
            else if (key == "boot")
                holder.bootId = value;
            else if (key == "pidns")
                holder.pidNamespace = value;
            else if (key == "pid")
                holder.pid = parsePid(value);
            else if (key == "start")
                holder.processStart = std::stoull(value);
            else if (key == "since")
                holder.since = std::stoll(value);
            else if (key == "nonce")
                holder.nonce = value;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Anyone who may write the directory may write this file: what it says
    // is believed only within the ranges a real holder writes.
    constexpr std::int64_t YearTenThousand = 253402300800;
    if (holder.pid <= 0 || holder.since < 0 || holder.since >= YearTenThousand) {
        return std::nullopt;
    }
    return holder;
}

LockHolder LockHolder::self()
{
    // What names this process does not change while it runs, so it is read
    // once (again in a child after fork, which is another process).
    static LockHolder process;
    if (process.pid != getpid()) {
        process.host = hostName();
        process.machineId = firstLineOf("/etc/machine-id");
        process.bootId = firstLineOf("/proc/sys/kernel/random/boot_id");
        process.pidNamespace = currentPidNamespace();
        process.pid = getpid();
        process.processStart = LocalProcess::read(process.pid).startTime;
    }
    LockHolder holder = process;
    holder.since = static_cast<std::int64_t>(std::time(nullptr));
    holder.nonce = lockToken();
    return holder;
}
