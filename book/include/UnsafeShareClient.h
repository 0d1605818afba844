#pragma once
// Some clients of a network share break the two rules the book stands on:
// that creating the lock file with O_EXCL succeeds for one copy only, and
// that renaming the scratch file over a book file replaces it in one step.
// On such a mount the book is read, never changed.

#include "EInOutError.h"

#include <string>

// A change refused because the book is on such a client. what() is the short
// text of the file error; client() names the client for the user's message.
class EUnsafeShareClient : public EInOutError {
public:
    explicit EUnsafeShareClient(const std::string& client);
    const std::string& client() const noexcept { return client_; }

private:
    std::string client_;
};

// Raises EUnsafeShareClient when the book in directory is on a client that
// breaks the rules (from the mount table, which costs no round trip). Every
// change of the book checks it before it writes (Book, repairBook); a front
// end may ask first, before it asks its user anything or takes the lock.
void refuseChangesOnUnsafeClient(const std::string& directory);
