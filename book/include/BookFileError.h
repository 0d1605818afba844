#pragma once
// A file of the book's directory that stops a change, and why: one another
// user owns and this one may not remove (a directory with the sticky bit), a
// directory where a file should be, a group a rewrite could not keep, a
// data file longer than slot numbers reach, the lock, which another copy
// took for stale while this one stood still, a leftover another machine
// still holds open, or a book file whose size contradicts the others'. The
// book keeps no user texts: what() is the short text of the file error, and
// the window logic words the user's message from the fields.

#include "EInOutError.h"

#include <string>
#include <sys/types.h>

class EBookFileError : public EInOutError {
public:
    enum class Reason {
        OwnedByAnother, // another user's file that this user may not remove
        DirectoryNotEmpty, // a directory with files in it where a file should be
        GroupNotKept, // the rewritten file could not keep the old file's group
        DataFileTooLong, // more records than 32-bit slot numbers reach: damaged
        LockTakenOver, // another copy broke this copy's lock in the middle of its change
        DirectoryReplaced, // another directory was put at the book's path while this copy ran
        HeldOpenElsewhere, // a leftover removed that another machine still holds open keeps its name
        SizesDisagree, // the files' sizes contradict each other beyond what a change cut short leaves
    };

    EBookFileError(Reason reason, int errnoValue, std::string fileName, uid_t owner = 0, gid_t group = 0)
        : EInOutError(errnoValue, textFor(reason, errnoValue, fileName, owner, group))
        , reason_(reason)
        , fileName_(std::move(fileName))
        , owner_(owner)
        , group_(group)
    {
    }

    Reason reason() const noexcept { return reason_; }
    // The file's name, without its directory.
    const std::string& fileName() const noexcept { return fileName_; }
    uid_t owner() const noexcept { return owner_; }
    gid_t group() const noexcept { return group_; }

private:
    static std::string textFor(Reason reason, int errnoValue, const std::string& fileName, uid_t owner, gid_t group)
    {
        switch (reason) {
        case Reason::OwnedByAnother:
            return ioErrorText(errnoValue) + " (" + fileName + " belongs to uid " + std::to_string(owner) + ")";
        case Reason::DirectoryNotEmpty:
            return ioErrorText(errnoValue) + " (" + fileName + " is a directory that is not empty)";
        case Reason::GroupNotKept:
            return ioErrorText(errnoValue) + " (" + fileName + " would lose its group, gid " + std::to_string(group)
                + ")";
        case Reason::DataFileTooLong:
            return "Invalid file format (" + fileName + " is longer than slot numbers reach)";
        case Reason::LockTakenOver:
            return ioErrorText(errnoValue) + " (" + fileName + " was taken over by another copy)";
        case Reason::DirectoryReplaced:
            return ioErrorText(errnoValue) + " (" + fileName + " was replaced by another directory)";
        case Reason::HeldOpenElsewhere:
            return ioErrorText(errnoValue) + " (" + fileName
                + " is held open by another machine and cannot be removed)";
        case Reason::SizesDisagree:
            return ioErrorText(errnoValue) + " (" + fileName
                + " does not agree with the sizes of the other book files)";
        }
        return ioErrorText(errnoValue);
    }

    Reason reason_;
    std::string fileName_;
    uid_t owner_;
    gid_t group_;
};
