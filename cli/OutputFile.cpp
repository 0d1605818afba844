/*
 * Decides how a path given for output can be written, and later writes to it. outputTarget() goes
 * from link to link until it meets a descriptor of this process, a name not there yet or something
 * that is not a link, and records the choice in an OutputTarget. writeOutput() acts on that
 * record: straight into the descriptor, into the FIFO or device already there, or through
 * writeWholeFile(), which puts a finished new file in place by a rename.
 */
#include "OutputFile.h"

#include "Descriptor.h"
#include "EInOutError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// As many links as the kernel follows in one path.
constexpr int MostLinks = 40;

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // A slash at position 0 is the root itself, and cutting before it would leave an empty name:
    // "/x" gives "/", "/a/x" gives "/a".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<int> descriptorNumber(std::string_view digits)
{
    int n = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The number must take up the whole text: "3" gives 3, while "", "3x" and a value too large
    // for an int give nothing.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return n;
}

// The descriptor of this process that path names, if it names one.
std::optional<int> ownDescriptor(std::string_view path)
{
    // Matched by name, before a link is followed: on Linux these names are links into /proc, and
    // following them would lead to the file behind the descriptor, which would then be replaced.
    if (path == "/dev/stdout") {
        return 1;
    }
    if (path == "/dev/stderr") {
        return 2;
    }
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (std::string_view prefix : { std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
             std::string_view("/proc/thread-self/fd/"), std::string_view(self) }) {
        if (path.starts_with(prefix)) {
            return descriptorNumber(path.substr(prefix.size()));
        }
    }
    return std::nullopt;
}

std::string linkTarget(const std::string& link)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
        checkErrno(n);
        // readlink() cuts a long target without saying so, so a result that fills the buffer is
        // read again with twice the room: a target of 256 bytes takes a second pass with 512.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            const std::string target(buffer.data(), static_cast<std::size_t>(n));
            // A relative target counts from the link's directory, not the working one: "../c" in
            // "/a/b/link" becomes "/a/b/../c".
            return target.starts_with('/') ? target : directoryOf(link) + "/" + target;
        }
        buffer.resize(buffer.size() * 2);
    }
}

OutputTarget at(OutputWay way, const std::string& path)
{
    OutputTarget target;
    target.way = way;
    target.path = path;
    return target;
}

OutputTarget ofKind(const std::string& path, mode_t mode)
{
    if (S_ISREG(mode)) {
        return at(OutputWay::WholeFile, path);
    }
    if (S_ISFIFO(mode) || S_ISCHR(mode)) {
        return at(OutputWay::InPlace, path);
    }
    OutputTarget refused = at(OutputWay::Refused, path);
    refused.refusal = S_ISDIR(mode) ? "é um diretório"
        : S_ISBLK(mode)             ? "é um dispositivo de blocos"
        : S_ISSOCK(mode)            ? "é um socket"
                                    : "não é um arquivo comum";
    return refused;
}

// The mode a new file gets from open(): 0666 less the umask.
mode_t newFileMode()
{
    // The mask can be read only by setting one, hence the second call that puts it back. A mask of
    // 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

void writeAll(int fd, const std::string& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        // write() may take fewer bytes than asked, as a pipe does: after 4 of 10, the next pass
        // sends the 6 from offset 4.
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        checkErrno(n);
        written += static_cast<std::size_t>(n);
    }
}

void syncDirectory(const std::string& directory)
{
    const Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd() >= 0) {
        ::fsync(dir.fd()); // a directory some file systems cannot flush: the rename is done all the same
    }
}

void writeInPlace(const std::string& path, const std::string& bytes)
{
    // No O_CREAT: what is there is written, never replaced.
    Descriptor file(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    checkErrno(file.fd());
    writeAll(file.fd(), bytes);
    checkErrno(file.close());
}

} // namespace

OutputTarget outputTarget(const std::string& path)
{
    std::string current = path;
    for (int links = 0;; ++links) {
        // Tested again after each link, so that a link to /dev/stdout is recognized too.
        if (const auto fd = ownDescriptor(current)) {
            OutputTarget target = at(OutputWay::Descriptor, current);
            target.descriptor = *fd;
            return target;
        }
        struct stat info { };
        if (::lstat(current.c_str(), &info) < 0) {
            if (errno == ENOENT) {
                return at(OutputWay::WholeFile, current); // a new file, or the one a dangling link names
            }
            throw EInOutError::fromErrno(errno);
        }
        if (!S_ISLNK(info.st_mode)) {
            return ofKind(current, info.st_mode);
        }
        // A link of /proc to a pipe or a terminal names no path ("pipe:[…]"):
        // what it leads to is opened through it.
        struct stat followed { };
        if (::stat(current.c_str(), &followed) == 0 && (S_ISFIFO(followed.st_mode) || S_ISCHR(followed.st_mode))) {
            return at(OutputWay::InPlace, current);
        }
        // links starts at 0, so forty links are followed and the forty-first raises ELOOP.
        if (links == MostLinks) {
            throw EInOutError::fromErrno(ELOOP);
        }
        current = linkTarget(current);
    }
}

void writeOutput(const OutputTarget& target, const std::string& bytes)
{
    switch (target.way) {
    case OutputWay::Descriptor:
        writeAll(target.descriptor, bytes);
        return;
    case OutputWay::InPlace:
        writeInPlace(target.path, bytes);
        return;
    case OutputWay::WholeFile:
        writeWholeFile(target.path, bytes);
        return;
    case OutputWay::Refused:
        break;
    }
    throw EInOutError::notARegularFile(target.path);
}

void writeWholeFile(const std::string& path, const std::string& bytes)
{
    const std::string directory = directoryOf(path);
    // In the same directory, since rename() cannot cross file systems. mkostemp() fills in the
    // X's, so scratch then holds the real name.
    std::string scratch = directory + "/." + baseNameOf(path) + ".XXXXXX";
    Descriptor file(::mkostemp(scratch.data(), O_CLOEXEC));
    checkErrno(file.fd());
    try {
        struct stat existing { };
        // mkostemp() creates the file as 0600, which the rename would otherwise give to path.
        checkErrno(
            ::fchmod(file.fd(), ::stat(path.c_str(), &existing) == 0 ? existing.st_mode & 07777 : newFileMode()));
        writeAll(file.fd(), bytes);
        // Flushed before the rename, or a crash could leave the new name with incomplete content.
        checkErrno(::fsync(file.fd()));
        checkErrno(file.close());
    } catch (...) {
        file.close();
        ::unlink(scratch.c_str());
        throw;
    }
    if (::rename(scratch.c_str(), path.c_str()) < 0) {
        // Kept because unlink() may overwrite errno.
        const int error = errno;
        ::unlink(scratch.c_str());
        throw EInOutError::fromErrno(error);
    }
    syncDirectory(directory);
}
