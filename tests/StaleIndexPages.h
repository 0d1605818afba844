#pragma once
// A share client whose cached pages of the index are older than the size
// the server gives, for the first staleReads reads of the index from its
// start: the read comes back one entry short, or (OldPagesZeroFilled) as
// long as the size says with the last entry zeros, as the kernel's SMB
// client gave it under a lease, and that client's trait of not trusting its
// cached pages. StaleIndexPagesOver<Client> does the same over another test
// client (ReplacedIndexOpened: the index opened again may be the file its
// name led to before).

#include "FileSystem.h"

#include <cstring>
#include <string>
#include <sys/types.h>
#include <utility>

template <class Client = FileSystem> class StaleIndexPagesOver : public Client {
public:
    enum class Kind { OneEntryShort, OldPagesZeroFilled };

    template <class... ClientArguments>
    explicit StaleIndexPagesOver(int staleReads, Kind kind = Kind::OneEntryShort, ClientArguments&&... client)
        : Client(std::forward<ClientArguments>(client)...)
        , staleReads_(staleReads)
        , kind_(kind)
    {
    }

    ShareTraits shareTraits(const std::string& directory) override
    {
        ShareTraits traits = Client::shareTraits(directory);
        traits.trustsCachedPages = kind_ != Kind::OldPagesZeroFilled;
        return traits;
    }
    int open(const std::string& path, int flags, mode_t mode) override
    {
        const int fd = Client::open(path, flags, mode);
        if (path.ends_with("ZORVA.MDI")) {
            index_ = fd;
        }
        return fd;
    }
    ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override
    {
        const ssize_t got = Client::pread(fd, buffer, count, offset);
        // A short read tells the end of the file only where fewer bytes came
        // than were asked; zero-filled pages come whatever was asked.
        const bool toTheEnd = static_cast<size_t>(got) < count || kind_ == Kind::OldPagesZeroFilled;
        if (fd != index_ || offset != 0 || got < 4 || !toTheEnd || staleReads_ == 0) {
            return got;
        }
        --staleReads_;
        if (kind_ == Kind::OneEntryShort) {
            return got - 4;
        }
        std::memset(static_cast<char*>(buffer) + got - 4, 0, 4);
        return got;
    }

private:
    int staleReads_;
    Kind kind_;
    int index_ = -1;
};

using StaleIndexPages = StaleIndexPagesOver<>;
