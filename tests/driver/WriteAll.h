#pragma once
// Writes all of text to a descriptor, going on after short writes and
// signals; gives up silently when the other end is gone.

#include <unistd.h>

#include <cerrno>
#include <string>

inline void writeAll(int fd, const std::string& text)
{
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        data += static_cast<std::size_t>(n);
        left -= static_cast<std::size_t>(n);
    }
}
