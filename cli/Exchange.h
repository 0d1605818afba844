#pragma once
// Where the exchange formats plug into the tool: contacts read from a file's
// bytes, and the book's entries written as a file's bytes. Names and phones
// are Windows-1252 bytes on both sides.
//
// Until the CSV and vCard readers and writers are linked in here, both
// directions use one plain form: a line per contact, its name, a TAB and its
// phone, in Windows-1252 (a line without a TAB is a name without a phone;
// empty lines are skipped; a CR before the line end is dropped).

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

struct Contact {
    std::string name;
    std::string phone;
    std::size_t line = 0; // where it was read, from 1 (0 when not read from a file)
};

enum class ExchangeFormat { Csv, VCard };

// A file that cannot be read as contacts; what() says why, in Portuguese.
class ExchangeError : public std::runtime_error {
public:
    ExchangeError(std::size_t line, const std::string& text)
        : std::runtime_error(text)
        , line_(line)
    {
    }
    std::size_t line() const { return line_; }

private:
    std::size_t line_;
};

std::vector<Contact> readContacts(const std::string& bytes);
std::string writeContacts(const std::vector<Contact>& entries, ExchangeFormat format);
