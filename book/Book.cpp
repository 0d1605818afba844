#include "Book.h"

#include "BookFileError.h"
#include "BookRebuild.h"
#include "EInOutError.h"
#include "FileSystem.h"
#include "MissingFileLook.h"
#include "Rewrite.h"
#include "ShareClient.h"
#include "ShareTraits.h"
#include "TypedFile.h"
#include "WriterLock.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

struct Book::Files {
    TypedFile data { sizeof(TRegistro) };
    TypedFile index { 4 };
    TypedFile free { 4 };
};

Book::Book(const std::string& directory)
    : Book(directory, nullptr)
{
}

Book::Book(const std::string& directory, WriterLock& lock)
    : Book(directory, &lock)
{
}

Book::Book(const std::string& directory, WriterLock* lock, WhenMissing whenMissing)
    : directory_(directory)
    , lock_(lock)
    , files_(std::make_unique<Files>())
    , data_(files_->data)
    , index_(files_->index)
    , free_(files_->free)
    , whenMissing_(whenMissing)
{
    open(lock != nullptr);
}

Book::~Book()
{
    closeQuietly();
}

void Book::open(bool forChange)
{
    if (forChange) {
        refuseChangesOnUnsafeClient(directory_);
    }
    readAhead_ = fileSystem().shareTraits(directory_).crossesANetwork;
    data_.assign(path(DataFileName));
    index_.assign(path(IndexFileName));
    free_.assign(path(FreeFileName));
    try {
        // The files are opened first and looked at only when one is missing:
        // on a share every look costs a round trip. Reading needs no
        // free-slot file. A change sees the one before it through these opens
        // by name, made after its lock was created: the lock's create shows a
        // client that checks files as it opens them that the directory
        // changed (docs/shares.md).
        if (!(forChange ? openAllForAChange() : openAll(false))) {
            if (whenMissing_ == WhenMissing::GiveUp) {
                throw NotAllThere {};
            }
            openOnAMissingFile(forChange);
        }
        if (forChange) {
            reopenFilesReplacedMeanwhile();
            forgetUntrustedPages(directory_, { &data_, &index_, &free_ });
            recoverACutShortChange();
        }
    } catch (...) {
        closeQuietly();
        throw;
    }
}

void Book::refuseAReplacedDirectory()
{
    // The calls of a change go to the directory the process keeps open, the
    // lock's create among them: once another directory stands at the
    // book's path, a change made there would be lost to every other copy.
    if (fileSystem().keptDirectoryReplaced(directory_)) {
        refuseForAReplacedDirectory();
    }
}

void Book::refuseForAReplacedDirectory()
{
    std::string name = directory_.substr(0, directory_.size() - 1);
    throw EBookFileError(EBookFileError::Reason::DirectoryReplaced, ESTALE, name.substr(name.find_last_of('/') + 1));
}

bool Book::openAllForAChange()
{
    // Before anything is created or written. On a share the look at the
    // directory waits for the server as each open does, so it waits beside
    // them: opening changes nothing, and what was opened in a directory
    // that turns out replaced is closed again.
    std::future<bool> replaced;
    if (readAhead_) {
        try {
            replaced
                = std::async(std::launch::async, [this] { return fileSystem().keptDirectoryReplaced(directory_); });
        } catch (const std::system_error&) {
            // no thread to spare: the look comes first, as on a local disk
        }
    }
    if (!replaced.valid()) {
        refuseAReplacedDirectory();
        return openAll(true);
    }
    std::exception_ptr openFailure;
    bool all = false;
    try {
        all = openAll(true);
    } catch (...) {
        openFailure = std::current_exception();
    }
    if (replaced.get()) {
        closeQuietly();
        refuseForAReplacedDirectory();
    }
    if (openFailure) {
        std::rethrow_exception(openFailure);
    }
    return all;
}

void Book::reopenFilesReplacedMeanwhile()
{
    // A change made through the file a name led to before another machine
    // replaced it would be lost (written to a file no name leads to), and
    // its sizes would make recovery drop live entries or clear live slots.
    // The listing asks the server, and makes such a client look each name
    // up afresh.
    if (!fileSystem().shareTraits(directory_).mayOpenReplacedFiles) {
        return;
    }
    for (int look = 1;; ++look) {
        std::map<std::string, ino_t> listed;
        checkErrno(fileSystem().inodesOf(directory_, listed));
        std::vector<TypedFile*> replaced;
        for (TypedFile* file : { &data_, &index_, &free_ }) {
            const auto found = listed.find(file->path().substr(directory_.size()));
            if (found == listed.end() || found->second != file->status().st_ino) {
                replaced.push_back(file);
            }
        }
        if (replaced.empty()) {
            return;
        }
        if (look == StaleFileLooks) {
            throw EInOutError::fromErrno(ESTALE);
        }
        if (look > 1) {
            std::this_thread::sleep_for(MissingFilePause);
        }
        for (TypedFile* file : replaced) {
            file->reopen();
        }
    }
}

void Book::reopenUntrusted(std::initializer_list<TypedFile*> files)
{
    for (TypedFile* file : files) {
        file->reopen();
    }
    if (lock_ != nullptr) {
        reopenFilesReplacedMeanwhile();
    }
    forgetUntrustedPages(directory_, files);
}

void Book::openOnAMissingFile(bool forChange)
{
    TypedFile* files[] = { &data_, &index_, &free_ };
    bool restored = false;
    bool rebuilt = false;
    MissingFileLook looks(directory_, !forChange);
    for (;;) {
        closeQuietly();
        int existing = 0;
        bool anyWithData = false;
        std::int64_t sizes[3];
        for (int i = 0; i < 3; ++i) {
            sizes[i] = TypedFile::byteSize(files[i]->path());
            existing += sizes[i] >= 0 ? 1 : 0;
            anyWithData = anyWithData || sizes[i] > 0;
        }
        // The first start in this directory, or one that was cut short (or
        // is running in another copy) while it made the three files: with
        // nothing in those that exist, making the missing ones loses nothing.
        if (existing == 0 && whenMissing_ == WhenMissing::MakeNothing) {
            throw EInOutError::fromErrno(ENOENT); // no book here
        }
        if (existing < 3 && !anyWithData && whenMissing_ == WhenMissing::LookFurther) {
            for (TypedFile* file : files) {
                // O_CREAT without O_TRUNC: a copy that started at the same
                // moment may have created them already.
                file->openCreating();
            }
            // The new names must be on the disk before anything written
            // into the files can count on them.
            checkErrno(fileSystem().fsyncDirectory(directory_));
            return;
        }
        if (existing == 3 && openAll(forChange)) {
            return;
        }
        // Missing, or refused, for a moment while another copy replaces it.
        if (looks.lookAgain()) {
            continue;
        }
        if (!forChange || existing == 3) {
            throw EInOutError::fromErrno(existing == 3 ? lastOpenError_ : ENOENT);
        }
        // A share that replaces a file by deleting it before the rename, and
        // failed between the two, leaves the file's new version in TEMP.TMP,
        // complete: the scratch file is renamed only once written and
        // flushed whole; so does a copy of the first program killed between
        // its delete and its rename. With just one of the index and the
        // free-slot file missing, TEMP.TMP goes in its place when it is
        // proven to be that file.
        const std::int64_t scratch = TypedFile::byteSize(path(ScratchFileName));
        const bool oneOfTwoLost = sizes[0] >= 0 && (sizes[1] < 0) != (sizes[2] < 0);
        const bool scratchProven = oneOfTwoLost && scratch >= 0 && scratchIsTheLostFile(directory_, sizes[1] < 0);
        if (!restored && scratchProven) {
            restored = true;
            scratchPutBack_ = true;
            checkErrno(fileSystem().rename(path(ScratchFileName), sizes[1] < 0 ? index_.path() : free_.path()));
            checkErrno(fileSystem().fsyncDirectory(directory_));
            looks.restart();
            continue;
        }
        // An index or a free-slot file lost otherwise is made again from the
        // other two files, under the lock, after a copy of what is there; a
        // TEMP.TMP that is not proven to be the lost file is a leftover.
        if (!rebuilt && sizes[0] >= 0 && existing < 3 && (scratch < 0 || !scratchProven)) {
            rebuilt = true;
            if (!rebuildBook(directory_, *lock_).dataFileMissing) {
                looks.restart();
                continue;
            }
        }
        // With one of them missing while others hold entries the book is
        // damaged, and creating it would lose it: "File not found".
        throw EInOutError::fromErrno(ENOENT);
    }
}

namespace {

// What one open of openSideBySide gave: whether the file was there, or what
// it raised.
struct Opened {
    bool exists = false;
    std::exception_ptr failure;
};

// Opens the files side by side, each on a thread of its own: on a share each
// open, and the status a change asks of each file, waits for the server.
std::vector<Opened> openSideBySide(std::span<TypedFile* const> files, bool forChange)
{
    std::vector<Opened> opened(files.size());
    auto openOne = [&](std::size_t i) {
        try {
            opened[i].exists = files[i]->openIfExists(forChange);
        } catch (...) {
            opened[i].failure = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < files.size(); ++i) {
        try {
            helpers.emplace_back(openOne, i);
        } catch (const std::system_error&) {
            openOne(i); // no thread to spare: this one waits in turn
        }
    }
    openOne(0);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    return opened;
}

} // namespace

bool Book::openAll(bool forChange)
{
    try {
        lastOpenError_ = ENOENT;
        if (!readAhead_) {
            return data_.openIfExists(forChange) && index_.openIfExists(forChange)
                && (!forChange || free_.openIfExists(true));
        }
        TypedFile* const files[] = { &data_, &index_, &free_ };
        // What the first file gave counts before the next's, as one at a time.
        for (const Opened& opened : openSideBySide(std::span(files, forChange ? 3 : 2), forChange)) {
            if (opened.failure) {
                std::rethrow_exception(opened.failure);
            }
            if (!opened.exists) {
                return false;
            }
        }
        return true;
    } catch (const EInOutError& error) {
        // A share that has not yet seen another client's replacement, or
        // is making its session to the server again.
        if (meaningOf(error.code(), FileCall::Open) == ErrorMeaning::RefusedForAMoment) {
            lastOpenError_ = error.code();
            closeQuietly();
            return false;
        }
        throw;
    }
}

void Book::close()
{
    // All three are closed even when one close fails; the first failure is
    // reported.
    std::optional<EInOutError> firstFailure;
    for (TypedFile* file : { &data_, &index_, &free_ }) {
        try {
            file->close();
        } catch (const EInOutError& error) {
            if (!firstFailure) {
                firstFailure = error;
            }
        }
    }
    if (firstFailure) {
        throw *firstFailure;
    }
}

void Book::closeQuietly() noexcept
{
    data_.closeQuietly();
    index_.closeQuietly();
    free_.closeQuietly();
}

void Book::change(const std::string& directory, WriterLock& lock, const std::function<void(Book&)>& change)
{
    try {
        const std::uint64_t scratchFilesBefore = scratchFilesCreated();
        Book book(directory, lock);
        if (lock.brokeALock()) {
            removeWhatAStoppedChangeLeft(directory);
        }
        change(book);
        // Under the lock, with the three files there, a scratch file can
        // only be a leftover. A rewrite removes one when its create finds
        // it; a change that rewrote nothing (an entry appended to the index
        // from a new slot) looks for one here.
        if (scratchFilesCreated() == scratchFilesBefore) {
            // Removed by name: only while the lock is still this copy's.
            lock.confirmHeld();
            removeLeftoverScratch(directory + ScratchFileName);
        }
        book.close();
    } catch (const EInOutError& error) {
        // Failing again (the same full disk) changes nothing: the error the
        // user sees is the first one, and the next change tries again. Under
        // a lock taken in a directory that is no longer the book's, the book
        // at its path is not touched.
        const auto* fileError = dynamic_cast<const EBookFileError*>(&error);
        if (fileError == nullptr || fileError->reason() != EBookFileError::Reason::DirectoryReplaced) {
            try {
                Book again(directory, lock);
                again.close();
            } catch (const EInOutError&) {
            }
        }
        throw;
    }
}

void Book::read(const std::string& directory, const std::function<void(Book&)>& reading)
{
    readAs(directory, reading, WhenMissing::LookFurther);
}

bool Book::readIfAllThere(const std::string& directory, const std::function<void(Book&)>& reading)
{
    try {
        readAs(directory, reading, WhenMissing::GiveUp);
        return true;
    } catch (const NotAllThere&) {
        return false;
    }
}

void Book::readAs(const std::string& directory, const std::function<void(Book&)>& reading, WhenMissing whenMissing)
{
    // A file replaced under this reader is read again (ReplacedFileReads).
    // Where the client's sizes may lag, an entry another copy has just added
    // may also lead past the end of the data file as this client still has
    // its size: read again once it has looked again. Past that, the book is
    // damaged.
    constexpr int SizeAttempts = 3;
    ReplacedFileReads replaced;
    for (int sizeAttempt = 1;; ++sizeAttempt) {
        std::unique_ptr<Book> book;
        try {
            // Opening looks again by itself for a file that is missing a moment.
            book = std::unique_ptr<Book>(new Book(directory, nullptr, whenMissing));
        } catch (const EInOutError& error) {
            if (!replaced.readAgain(error.code(), FileCall::Open)) {
                throw;
            }
            continue;
        }
        try {
            reading(*book);
            book->close();
            return;
        } catch (const EInOutError& error) {
            if (replaced.readAgain(error.code(), FileCall::Use)) {
                continue;
            }
            const bool sizeOutOfDate
                = error.code() == EInOutError::ReadBeyondEnd && fileSystem().shareTraits(directory).sizesMayLag;
            if (!sizeOutOfDate || sizeAttempt >= SizeAttempts) {
                throw;
            }
            std::this_thread::sleep_for(CachedSizePause);
            // A status forced to the server makes a client that goes on
            // trusting the sizes it cached (the kernel's SMB client under a
            // lease it believes it still holds) take the server's.
            for (const char* name : { DataFileName, IndexFileName }) {
                fileSystem().lookUpAfresh(directory + name);
            }
        }
    }
}

std::vector<std::string> Book::missingFiles(const std::string& directory)
{
    std::vector<std::string> missing;
    for (const char* name : { DataFileName, IndexFileName, FreeFileName }) {
        if (TypedFile::byteSize(directory + name) < 0) {
            missing.push_back(name);
        }
    }
    return missing;
}

std::int32_t Book::count()
{
    smallIndex(); // which tells the size of a small index without asking for it
    const std::int64_t entries = index_.size();
    return entries > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(entries);
}

const std::vector<unsigned char>* Book::smallIndex()
{
    if (wholeIndex_ || indexTooLarge_) {
        return wholeIndex_ ? &*wholeIndex_ : nullptr;
    }
    // One read of as much as a small index holds: when fewer bytes come, it
    // was the whole index, and its size is known without asking.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(WholeIndexBytes) + 1);
    std::int64_t got = index_.readStart(bytes.data(), WholeIndexBytes + 1);
    // A client of a share may hold pages of the index older than the size
    // the server gave: the file is opened again (which makes an NFS client
    // look again) until the two agree, or the command fails; a change made
    // from such pages would drop another machine's entry. An index read by
    // probes needs no such check: those reads take whole records below the
    // size the server gave, and one that comes short fails the command
    // ("Read beyond end of file") where this read would take it for the end.
    // A client that does not trust its cached pages has also given the new
    // size over older pages, zero-filled (namesSlotZeroTwice).
    const bool untrusted = !fileSystem().shareTraits(directory_).trustsCachedPages;
    const auto stale = [&] {
        return got <= WholeIndexBytes
            && (got != index_.byteSize() || (untrusted && namesSlotZeroTwice(bytes.data(), got / 4)));
    };
    for (int attempt = 1; stale(); ++attempt) {
        if (attempt == StaleIndexReads) {
            throw EInOutError::fromErrno(EIO);
        }
        std::this_thread::sleep_for(MissingFilePause);
        reopenUntrusted({ &index_ });
        got = index_.readStart(bytes.data(), WholeIndexBytes + 1);
    }
    if (got > WholeIndexBytes) {
        indexTooLarge_ = true; // read by probes from now on
        return nullptr;
    }
    bytes.resize(static_cast<std::size_t>(got / 4) * 4);
    wholeIndex_ = std::move(bytes);
    return &*wholeIndex_;
}

std::int32_t Book::indexEntry(std::int32_t position)
{
    if (!smallIndex()) {
        index_.seek(position);
        return index_.readInt32();
    }
    if (position < 0 || static_cast<std::size_t>(position) >= wholeIndex_->size() / 4) {
        throw EInOutError::readBeyondEnd();
    }
    return loadInt32LE(wholeIndex_->data() + static_cast<std::size_t>(position) * 4);
}

BookEntry Book::entryAt(std::int32_t position)
{
    BookEntry entry;
    entry.slot = indexEntry(position);
    // The halving search may probe an entry twice, and a command may show
    // one it probed: each record is read once per command.
    if (auto known = records_.find(entry.slot); known != records_.end()) {
        entry.record = known->second;
        return entry;
    }
    data_.seek(entry.slot);
    data_.read(&entry.record);
    records_[entry.slot] = entry.record;
    return entry;
}

void Book::keepAlive()
{
    if (lock_ != nullptr) {
        lock_->refresh();
    }
}

void Book::confirmLock()
{
    if (lock_ != nullptr) {
        lock_->confirmHeld();
    }
}
