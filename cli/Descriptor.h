#pragma once
// A file descriptor the tool opened, closed on every path out. close()
// closes it at once, for a file whose close must be checked (the last
// chance a share has to report a failed write).

#include <unistd.h>

class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int fd() const { return fd_; }

    // 0, or -1 and errno when the close failed; either way the descriptor
    // is gone.
    int close()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 ? ::close(fd) : 0;
    }

private:
    int fd_;
};
