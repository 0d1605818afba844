/*
 * Reads one import file, or standard input, whole into a string, and returns the reason for a
 * failure as Portuguese text. readInputFile sends "-" straight to readAll; a path must first pass
 * a check of its kind and size, is opened, and has its kind checked again through the descriptor.
 * readAll then loops until end of file, since the size known beforehand is only a hint.
 */
#include "InputFiles.h"

#include "Descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string reasonOf(int error)
{
    switch (error) {
    case ENOENT:
        return "o arquivo não existe";
    case EACCES:
    case EPERM:
        return "sem permissão para ler o arquivo";
    case EISDIR:
        return "é um diretório, não um arquivo de contatos";
    case ENOTDIR:
        return "uma parte do caminho não é um diretório";
    case ELOOP:
        return "links simbólicos demais no caminho";
    case ENAMETOOLONG:
        return "o nome do arquivo é longo demais";
    default:
        return std::string("não foi possível ler o arquivo (") + std::strerror(error) + ")";
    }
}

std::string kindOf(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return "é um diretório, não um arquivo de contatos";
    }
    const char* kind = S_ISFIFO(mode) ? "um FIFO"
        : S_ISCHR(mode)               ? "um dispositivo de caracteres"
        : S_ISBLK(mode)               ? "um dispositivo de blocos"
        : S_ISSOCK(mode)              ? "um socket"
                                      : "um arquivo especial";
    return std::string("não é um arquivo comum, é ") + kind
        + ": para ler a saída de um programa, use - (a entrada padrão)";
}

std::string tooBig(const std::string& limitText)
{
    return "o arquivo tem mais de " + limitText;
}

// Reads fd to its end, at most maxBytes.
std::optional<std::string> readAll(int fd, std::size_t maxBytes, std::size_t expected, const std::string& limitText,
    std::string& bytes, const ProgressReport& progress)
{
    constexpr std::size_t Block = 1 << 20;
    bytes.clear();
    bytes.reserve(std::min(expected, maxBytes) + 1);
    // Standard input has no known size, so progress is measured against maxBytes; so is a file
    // whose size is 0.
    const auto total = static_cast<std::int64_t>(expected > 0 ? expected : maxBytes);
    for (;;) {
        const std::size_t old = bytes.size();
        bytes.resize(old + Block);
        const ssize_t n = ::read(fd, bytes.data() + old, Block);
        // Cuts off the part of the block that read did not fill: 300 bytes got leaves old + 300,
        // and an error, -1, counts as 0 and leaves the earlier bytes as they were.
        bytes.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A descriptor in non-blocking mode may have no data yet, which is no failure; poll waits,
        // without a time limit, until there is something to read or the other end closes.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd wait { fd, POLLIN, 0 };
            ::poll(&wait, 1, -1);
            continue;
        }
        if (n < 0) {
            return reasonOf(errno);
        }
        if (n == 0) {
            return std::nullopt;
        }
        // Tested after each read because the input may be longer than expected; at most one block
        // is read beyond the limit. Exactly maxBytes is accepted.
        if (bytes.size() > maxBytes) {
            bytes.clear();
            return tooBig(limitText);
        }
        reportProgress(progress, std::min(static_cast<std::int64_t>(bytes.size()), total), total);
    }
}

} // namespace

std::string shownFileName(const std::string& path)
{
    return path == "-" ? "entrada padrão" : path;
}

std::optional<std::string> readInputFile(const std::string& path, std::size_t maxBytes, const std::string& limitText,
    std::string& bytes, const ProgressReport& progress)
{
    if (path == "-") {
        return readAll(STDIN_FILENO, maxBytes, 0, limitText, bytes, progress);
    }
    // Looked at before it is opened: opening a FIFO or a device may wait, or
    // act on the device.
    struct stat info { };
    if (::stat(path.c_str(), &info) < 0) {
        return reasonOf(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return kindOf(info.st_mode);
    }
    if (static_cast<std::size_t>(info.st_size) > maxBytes) {
        return tooBig(limitText);
    }
    // O_NONBLOCK keeps open from waiting if a FIFO has taken the place of the file since stat, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.fd() < 0) {
        return reasonOf(errno);
    }
    // What was opened, if another program put something else there meanwhile.
    if (::fstat(file.fd(), &info) < 0) {
        return reasonOf(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return kindOf(info.st_mode);
    }
    return readAll(file.fd(), maxBytes, static_cast<std::size_t>(info.st_size), limitText, bytes, progress);
}
