/*
 * Brings the contacts of one or more files into the book, or with --dry-run only works out what
 * would happen. All files are read into one ImportFiles first; then either planImport is given the
 * batch and the book's entries, read without a lock, or importContacts gets the batch and the
 * lock. Both give an ImportResult that points into the batch by index, so importReport needs the
 * same ImportFiles unchanged.
 */
#include "Commands.h"

#include "Book.h"
#include "BookContact.h"
#include "BookImport.h"
#include "BookReading.h"
#include "CommandSupport.h"
#include "DeferredSignals.h"
#include "Exchange.h"
#include "ImportLimits.h"
#include "ImportProgress.h"
#include "ImportReport.h"
#include "InputFiles.h"
#include "ProgressBar.h"
#include "ToolMessage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// Every file read and taken apart before the lock is taken; a file that
// cannot be read or is not contacts stops the import before the book is
// touched.
std::optional<ImportFiles> readFiles(
    const std::vector<std::string>& paths, const ReadOptions& reading, ImportProgress& progress)
{
    ImportFiles files;
    std::size_t read = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        // The tighter of two limits holds: the most for one file, or what is left of the total.
        // With 10 MiB left and 64 MiB allowed a file, this one may have 10 MiB. Since no file is
        // accepted above its limit, read never passes MaxImportBytes and the subtraction cannot
        // wrap.
        const bool fileLimit = importLimits::MaxImportBytes - read >= importLimits::MaxFileBytes;
        const std::size_t limit = fileLimit ? importLimits::MaxFileBytes : importLimits::MaxImportBytes - read;
        const std::string limitText = fileLimit
            ? std::to_string(importLimits::MaxFileBytes >> 20) + " MiB, o máximo que a importação lê de um arquivo"
            : std::to_string(importLimits::MaxImportBytes >> 20)
                + " MiB com os arquivos antes dele, o máximo que a importação lê de uma vez";
        const ProgressReport filesRead = progress.files();
        // Each file has 1000 units: reading fills the first 200, taking it apart the rest. Halfway
        // through reading the second of two files the report is 1000 + 200 * 1 / 2 = 1100 of 2000.
        // The test on total avoids a division by zero.
        const auto part = [&](std::int64_t done, std::int64_t total, std::int64_t share) {
            const auto n = static_cast<std::int64_t>(paths.size());
            filesRead(static_cast<std::int64_t>(i) * 1000 + (total > 0 ? share * done / total : 0), n * 1000);
        };
        std::string bytes;
        const std::optional<std::string> error = readInputFile(
            path, limit, limitText, bytes, [&](std::int64_t done, std::int64_t total) { part(done, total, 200); });
        const std::string name = shownFileName(path);
        if (error) {
            sayOnStderr(name + ": " + *error + "; nada foi incluído");
            return std::nullopt;
        }
        read += bytes.size();
        if (const auto notContacts = readImportFile(name, bytes, files, reading)) {
            sayOnStderr(name + ": " + *notContacts + "; nada foi incluído");
            return std::nullopt;
        }
        part(1, 1, 1000);
        // Refused contacts count too, as each of them makes a line of the report.
        if (files.batch.size() + files.refused.size() > importLimits::MaxContacts) {
            sayOnStderr(name + ": os arquivos têm mais de " + std::to_string(importLimits::MaxContacts)
                + " contatos, o que a importação lê de uma vez: divida-os; nada foi incluído");
            return std::nullopt;
        }
    }
    return files;
}

// The entries of the book, in its order, read as export reads them; none
// where there is no book yet (the import would make it); nothing, after
// saying so, when the book changed at every read.
std::optional<std::vector<BookContact>> bookEntries(const std::string& dir)
{
    struct stat info { };
    // Only ENOENT for both files means no book. If one of them exists, or stat fails for another
    // reason, the reading goes on to readWholeBook, so half a book is not taken for an empty one.
    if (::stat((dir + Book::IndexFileName).c_str(), &info) < 0 && errno == ENOENT
        && ::stat((dir + Book::DataFileName).c_str(), &info) < 0 && errno == ENOENT) {
        return std::vector<BookContact> {};
    }
    auto book = readWholeBook(dir);
    if (!book) {
        return std::nullopt;
    }
    return std::move(book->entries);
}

} // namespace

int importCommand(const Options& o)
{
    if (o.operands.size() < 2) {
        throw WrongUsage { "import espera DIR ARQUIVO..." };
    }
    refuseOptions(o, true, false, true);
    const std::vector<std::string> paths(o.operands.begin() + 1, o.operands.end());
    // Reading standard input goes to its end, so a second "-" would find nothing left.
    if (std::count(paths.begin(), paths.end(), "-") > 1) {
        throw WrongUsage { "- (a entrada padrão) só pode ser lida uma vez" };
    }
    const auto dir = bookDirectory(o.operands[0]);
    if (!dir) {
        return ExitProblems;
    }
    const ImportOptions bookOptions { .updatePhones = o.update };
    std::optional<ImportFiles> files;
    ImportResult result;
    if (o.dryRun) {
        {
            ProgressBar bar("Lendo", 0);
            ImportProgress progress(bar);
            files = readFiles(paths, { .allPhones = o.allPhones }, progress);
        }
        // Without files there are no entries either, so the one test that follows also guards the
        // use of *files.
        const auto entries = files ? bookEntries(*dir) : std::nullopt;
        if (!entries) {
            return ExitProblems;
        }
        result = planImport(*entries, files->batch, bookOptions);
    } else {
        // One bar from the first byte read to the index written; between
        // the two it leaves the line to a wait for the lock.
        ProgressBar bar("Incluindo", 0);
        ImportProgress progress(bar);
        files = readFiles(paths, { .allPhones = o.allPhones }, progress);
        if (!files) {
            return ExitProblems;
        }
        bar.clear();
        DeferredSignals signals; // until the lock is released
        // Declared after signals, the lock is destroyed first, so signals are still deferred while
        // it is released.
        auto lock = takeLock(*dir, o.waitSeconds);
        if (!lock) {
            return gaveUp();
        }
        result = importContacts(*dir, *lock, files->batch, progress.book(), bookOptions);
    }
    for (const std::string& line :
        importReport(*files, result, { .dryRun = o.dryRun, .quiet = o.quiet, .updating = o.update })) {
        std::printf("%s\n", line.c_str());
    }
    // Skipped contacts leave the status at ExitDone; only refusals change it.
    return files->refused.empty() ? ExitDone : ExitProblems;
}
