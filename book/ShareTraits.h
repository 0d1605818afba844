#pragma once
// What the client that holds a book's directory does differently, asked by
// the core as capabilities, never by the client's name: only this seam
// (ShareTraits, ShareClient, FileSystem) knows the mount table and what each
// client does (docs/shares.md tells what each was seen to do). Computed once
// per directory, from /proc/self/mountinfo, which asks no server.

#include <optional>
#include <string>

struct ShareTraits {
    // Each call waits for a server: reads made ahead of need and flushes
    // made side by side pay for themselves.
    bool crossesANetwork = false;
    // The client keeps a file's size for a while: a read that ends before
    // an entry another machine has just added may be read again once the
    // size is looked at again.
    bool sizesMayLag = false;
    // Every file may get one owner whoever makes it: the directory's owner
    // then stands for every user.
    bool ownerMayBeShared = false;
    // A rename over a file that a program of this machine holds open leaves
    // the name missing for a moment: the copies of this machine keep such a
    // file shut while one replaces it (MachineGate).
    bool replacesOpenFilesInTwoSteps = false;
    // Where that gate cannot be had alone, the file replaced goes aside
    // first (ZORVA.MDI.OLD), so that its name is never deleted by the
    // server later while a new file stands there.
    bool movesReplacedFileAside = false;
    // A file removed while another machine holds it open keeps its name,
    // its delete pending, until that machine closes it (a machine switched
    // off: until the server drops its connection); one renamed first frees
    // its name at once. A leftover scratch file goes to a name of its own
    // before it is removed.
    bool removedOpenFilesKeepTheirName = false;
    // Whether pages the client cached of a book file stay true under the
    // lock. Where not, a change drops them before it reads or writes.
    bool trustsCachedPages = true;
    // An open by name may give the file the name led to before another
    // machine replaced it (a client that goes on trusting a lease the
    // server took back): a change checks each file it opened against the
    // directory's listing, and opens again the one that is not there.
    bool mayOpenReplacedFiles = false;
    // The client keeps a file's handle on the server for a while after its
    // last close (under a lease), and gives it to a later open of the same
    // name with the same flags, even once another machine has replaced the
    // file there: every file of the book's directory opened for writing
    // (a change's) is closed at once.
    bool keepsHandlesAfterClose = false;
    // The journal's next commit (a flush of the directory, or of a file made
    // or grown since, as every change flushes before it replaces a book
    // file) also puts on the disk each write that had reached the device
    // before it (FileSystem::startWriteOut waits for that): the commit
    // flushes the device's cache first, and ext4 and ext3 have recorded the
    // blocks made for such a write in the running transaction (unless told
    // data=writeback). Only where the file system keeps a journal: an ext4
    // made without one has no commit to carry anything. A write that must
    // be on the disk by then, but need not be flushed by itself, is only
    // written out (the lock's holder name, which the copies of this machine
    // read at once).
    bool flushCarriesWritesBegun = false;
    // The client, when it breaks the rules the book stands on (an exclusive
    // create for one copy only, a rename that replaces in one step): the book
    // is read there, never changed.
    std::optional<std::string> breaksTheRules;

    // The traits of a mount of that type ("ext4", "nfs4"; empty: unknown),
    // given those options ("rw,data=writeback"), on a device that keeps a
    // journal or not (keepsAJournal).
    static ShareTraits ofMountType(
        const std::string& type, const std::string& superOptions = {}, bool journaled = false);
    // The traits of the mount that holds directory (absolute, ending in
    // '/'), from the text of a mountinfo file.
    static ShareTraits of(const std::string& directory, const std::string& mountinfo, bool journaled = false);

    bool operator==(const ShareTraits&) const = default;
};

// What a failed call's errno means to the core, which decides retries and
// refusals on these; the errno itself stays in the error for the user's
// message ("I/O error 116").
enum class ErrorMeaning {
    Missing, // no file at the name
    AlreadyThere, // an exclusive create found a file at the name
    ReplacedUnderYou, // the file open, or the name looked up, was replaced by another client
    RefusedForAMoment, // the name is pending deletion or held open elsewhere: try again soon
    NoSpace,
    Denied,
    NotARegularFile,
    NotEmpty, // a directory with files in it
    Other,
};

// The kind of call that failed: the same errno means different things after
// different calls.
enum class FileCall {
    Open, // an open of an existing file by its name
    CreateExclusive, // an open with O_CREAT | O_EXCL
    Use, // a read, write or status of an open file
    LookUp, // a status by name
    Rename,
    Remove, // an unlink or rmdir
};

ErrorMeaning meaningOf(int error, FileCall call);
