#include "Book.h"

#include "EInOutError.h"
#include "FileSystem.h"
#include "Rewrite.h"
#include "WriterLock.h"

#include <cerrno>
#include <climits>

Book::Book(const std::string& directory) : directory_(directory) { open(false); }

Book::Book(const std::string& directory, WriterLock& lock) : directory_(directory), lock_(&lock) { open(true); }

Book::~Book() { closeQuietly(); }

void Book::open(bool forChange)
{
    data_.assign(path(DataFileName));
    index_.assign(path(IndexFileName));
    free_.assign(path(FreeFileName));
    TypedFile* files[] = {&data_, &index_, &free_};
    try {
        int existing = 0;
        bool anyWithData = false;
        for (TypedFile* file : files) {
            const std::int64_t size = TypedFile::byteSize(file->path());
            existing += size >= 0 ? 1 : 0;
            anyWithData = anyWithData || size > 0;
        }
        // The first start in this directory, or one that was cut short (or
        // is running in another copy) while it made the three files: with
        // nothing in those that exist, making the missing ones loses nothing.
        const bool creating = existing < 3 && !anyWithData;
        for (TypedFile* file : files) {
            if (creating) {
                // O_CREAT without O_TRUNC: a copy that started at the same
                // moment may have created them already.
                file->openCreating();
            } else if (forChange) {
                // With one of the three missing the open fails: the book is
                // damaged, and creating the others would lose it.
                file->open();
            } else {
                file->openReadOnly();
            }
        }
        if (creating) {
            // The new names must be on the disk before anything written into
            // the files can count on them.
            checkErrno(fileSystem().fsyncDirectory(directory_));
        }
        if (forChange) {
            giveBackLostSlots();
        }
    } catch (...) {
        closeQuietly();
        throw;
    }
}

void Book::close()
{
    // All three are closed even when one close fails; the first failure is
    // reported.
    std::optional<EInOutError> firstFailure;
    for (TypedFile* file : {&data_, &index_, &free_}) {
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
    // Under the lock a scratch file can only be a leftover.
    removeLeftoverScratch(directory + ScratchFileName);
    try {
        Book book(directory, lock);
        change(book);
        book.close();
    } catch (const EInOutError&) {
        // Failing again (the same full disk) changes nothing: the error the
        // user sees is the first one, and the next change tries again.
        try {
            Book again(directory, lock);
            again.close();
        } catch (const EInOutError&) {
        }
        throw;
    }
}

std::int32_t Book::count() const
{
    const std::int64_t entries = index_.size();
    return entries > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(entries);
}

BookEntry Book::entryAt(std::int32_t position)
{
    BookEntry entry;
    index_.seek(position);
    entry.slot = index_.readInt32();
    data_.seek(entry.slot);
    data_.read(&entry.record);
    return entry;
}

void Book::keepAlive()
{
    if (lock_ != nullptr) {
        lock_->refresh();
    }
}
