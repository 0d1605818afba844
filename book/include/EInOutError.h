#pragma once
// The one error type of the store. Every failed file operation raises it,
// the command that ran ends where it arose, and the edge of the command
// (TAgenda's event handlers) shows what() in the application's error box.
// The text is the user's message, without the final full stop that the box
// adds.

#include <stdexcept>
#include <string>

class EInOutError : public std::runtime_error {
public:
    // Run-time error codes that have no errno of their own.
    static constexpr int ReadBeyondEnd = 100;
    static constexpr int NotARegularFile = 101;

    // An error raised from an errno value, mapped to the user's text.
    static EInOutError fromErrno(int errnoValue);
    static EInOutError readBeyondEnd();
    // A book file that is a link, a FIFO, a directory or a device.
    static EInOutError notARegularFile(const std::string& path);

    EInOutError(int code, const std::string& text)
        : std::runtime_error(text)
        , code_(code)
    {
    }

    // The errno value, or ReadBeyondEnd or NotARegularFile.
    int code() const noexcept { return code_; }

private:
    int code_;
};

// The user's text for an errno value: "File not found", "Disk full", ...,
// or "I/O error N" for anything without a text of its own.
std::string ioErrorText(int errnoValue);

// Throws EInOutError::fromErrno(errno) when result is negative.
inline void checkErrno(long result)
{
    if (result < 0) {
        throw EInOutError::fromErrno(errno);
    }
}
