#pragma once
// A share client that gives some of the opens of the index for writing (the
// first to the last of them, counted from 1) the file the name led to
// before another machine's Add replaced it: a copy kept beside the book,
// without that Add's entry. Such a client may open replaced files
// (ShareTraits::mayOpenReplacedFiles).

#include "FileSystem.h"

#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <utility>

class ReplacedIndexOpened : public FileSystem {
public:
    ReplacedIndexOpened(std::string oldIndex, int first, int last)
        : oldIndex_(std::move(oldIndex))
        , first_(first)
        , last_(last)
    {
    }

    ShareTraits shareTraits(const std::string& directory) override
    {
        ShareTraits traits = FileSystem::shareTraits(directory);
        traits.mayOpenReplacedFiles = true;
        return traits;
    }
    int open(const std::string& path, int flags, mode_t mode) override
    {
        if (path.ends_with("/ZORVA.MDI") && (flags & O_ACCMODE) == O_RDWR) {
            ++opens_;
            if (opens_ >= first_ && opens_ <= last_) {
                return FileSystem::open(oldIndex_, flags, mode);
            }
        }
        return FileSystem::open(path, flags, mode);
    }

private:
    std::string oldIndex_;
    int first_;
    int last_;
    int opens_ = 0;
};
