#include "Exchange.h"

#include "CsvWriter.h"
#include "EInOutError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

std::string exportedBytes(const std::vector<BookContact>& entries, const ExportOptions& options)
{
    std::vector<ExportedEntry> book;
    book.reserve(entries.size());
    for (const BookContact& entry : entries) {
        book.push_back({ entry.name, entry.phone });
    }
    if (options.format == ExportFormat::Vcard) {
        return writeVcard(book, options.vcardVersion);
    }
    return writeCsv(book, { .windows1252 = options.windows1252 });
}

namespace {

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mode a new file gets from open(): 0666 less the umask.
mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

void writeAll(int fd, const std::string& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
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
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd); // a directory some file systems cannot flush: the rename is done all the same
        ::close(fd);
    }
}

} // namespace

void writeWholeFile(const std::string& path, const std::string& bytes)
{
    const std::string directory = directoryOf(path);
    std::string scratch = directory + "/." + baseNameOf(path) + ".XXXXXX";
    int fd = ::mkostemp(scratch.data(), O_CLOEXEC);
    checkErrno(fd);
    try {
        struct stat existing { };
        checkErrno(::fchmod(fd, ::stat(path.c_str(), &existing) == 0 ? existing.st_mode & 07777 : newFileMode()));
        writeAll(fd, bytes);
        checkErrno(::fsync(fd));
        const int closed = ::close(fd);
        fd = -1;
        checkErrno(closed);
    } catch (...) {
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(scratch.c_str());
        throw;
    }
    if (::rename(scratch.c_str(), path.c_str()) < 0) {
        const int error = errno;
        ::unlink(scratch.c_str());
        throw EInOutError::fromErrno(error);
    }
    syncDirectory(directory);
}

std::string describe(const ContactPlace& where)
{
    return where.file + ": " + describePlace(where.place);
}

std::optional<std::string> readImportFile(
    const std::string& name, const std::string& bytes, ImportFiles& files, const ReadOptions& options)
{
    ContactFile read = readContacts(bytes, options);
    if (read.notContacts) {
        return read.notContacts;
    }
    files.names.push_back(name);
    for (ContactProblem& problem : read.problems) {
        files.refused.push_back({ { name, problem.place }, std::move(problem.name), std::move(problem.message) });
    }
    for (AcceptedContact& contact : read.contacts) {
        files.batch.push_back({ std::move(contact.nome), std::move(contact.fone) });
        files.batchPlaces.push_back({ name, contact.found.place });
        files.phonesLeftOut.push_back(std::move(contact.phonesLeftOut));
    }
    return std::nullopt;
}
