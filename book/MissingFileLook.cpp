/*
 * Tells a caller that found a book file missing or replaced whether to try again, sleeping before
 * each yes; one class counts looks, the other keeps a deadline.
 */
#include "MissingFileLook.h"

#include "Book.h"
#include "FileSystem.h"
#include "WriterLock.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

MissingFileLook::MissingFileLook(std::string directory, bool lockCounts)
    : directory_(std::move(directory))
    , lockCounts_(lockCounts)
    , since_(std::chrono::steady_clock::now())
{
}

bool MissingFileLook::lookAgain()
{
    ++look_;
    // With no lock seen, lastLookAtALock_ is 0 and this ends at the plain limit; were that 20, a
    // lock seen at look 15 would carry it through look 34.
    const bool lockSeenLately = look_ < lastLookAtALock_ + Book::MissingFileLooks;
    const bool stillReadingAgain = std::chrono::steady_clock::now() - since_ < Book::ReplacedReadFor;
    if (look_ >= Book::MissingFileLooks && !(lockSeenLately && stillReadingAgain)) {
        return false;
    }
    std::this_thread::sleep_for(Book::MissingFilePause);
    // The listing stands first because it also refreshes an SMB client's cached names; swapped, it
    // would be skipped when lockCounts_ is false.
    if (listingShowsALock() && lockCounts_) {
        lastLookAtALock_ = look_;
    }
    return true;
}

bool MissingFileLook::listingShowsALock() const
{
    std::vector<std::string> names;
    if (fileSystem().listDirectory(directory_, names) != 0) {
        return false; // the look only decides how long to wait
    }
    return std::find(names.begin(), names.end(), WriterLock::FileName) != names.end();
}

bool ReplacedFileReads::readAgain(int error, FileCall call)
{
    if (meaningOf(error, call) != ErrorMeaning::ReplacedUnderYou) {
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    // Only the first replacement sets the deadline; later calls keep it.
    giveUpAt_ = giveUpAt_.value_or(now + Book::ReplacedReadFor);
    if (now >= *giveUpAt_) {
        return false;
    }
    std::this_thread::sleep_for(Book::ReplacedPause);
    return true;
}
