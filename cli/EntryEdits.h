#pragma once
// What add, set and delete share: one change of one entry, under the writer
// lock, through the book's own rules for an entry (Book::add, setPhone,
// remove), with the window's rules for what a name and a phone may be: the
// name loses its trailing blanks, and a name or phone the book cannot hold
// (over 255 bytes, a character outside Windows-1252, a control character) is
// refused, never cut or changed. The outcome is told as the window tells it
// ("Este nome já está cadastrado", "Nome não encontrado", ...): what was done
// on standard output, what was refused on standard error, with exit status 1.
// On a share client that breaks the lock's rules the book refuses the change
// (EUnsafeShareClient), which the tool's edge words.

#include "Book.h"
#include "WriterLock.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The writer lock, waited for as the command line said (--wait); nothing
// when the wait was given up.
using TakeLock = std::function<std::unique_ptr<WriterLock>()>;

struct EntryRequest {
    std::string directory; // ending in '/'
    std::string name; // UTF-8, as given
    std::string phone; // UTF-8, as given (add, set)
    bool confirmed = false; // delete --yes: no question
    TakeLock takeLock;
};

namespace entryedits {

// The request's name, and its phone, as the book stores them; nothing after
// saying why they were refused.
std::optional<std::string> bookName(const EntryRequest& request);
std::optional<std::string> bookPhone(const EntryRequest& request);

// A name or phone of the book as a person is shown it: UTF-8, controls
// shown escaped; quoted: within single quotes.
std::string shown(const std::string& windows1252);
std::string quoted(const std::string& windows1252);
// An entry as the reports show it: "'Ana': 1234", "'Zé'" without a phone.
std::string described(const TRegistro& record);

// False, after saying so, when the directory holds no book: set and delete
// make none.
bool bookIsThere(const std::string& directory);

// Runs change on the book opened under the lock; false, after saying that
// nothing was done, when the wait for the lock was given up.
bool underLock(const EntryRequest& request, const std::function<void(Book&)>& change);

// Prints a line on standard output.
void report(const std::string& line);

} // namespace entryedits
