#pragma once
// How long a command looks for a book file that seems missing, and reads
// again one replaced under it, on every file system: a copy of the original
// design deletes the old index before it renames TEMP.TMP, and some shares
// show a file missing, or refuse to open it, for a moment while another copy
// replaces it.

#include "ShareTraits.h"

#include <chrono>
#include <optional>
#include <string>

class MissingFileLook {
public:
    // lockCounts: whether another copy's lock makes it look on (for a
    // reader; a change's own lock says nothing).
    MissingFileLook(std::string directory, bool lockCounts);

    // After a look that found a file missing: false once it is taken for
    // lost; else waits, lists the directory (an SMB client answers for a
    // second from what it cached that a name was missing, unless it lists
    // the directory) and says to look again. About two seconds of looks,
    // longer than an SMB client keeps a closed file open (closetimeo),
    // which holds a name pending deletion that long; and while the listing
    // shows another copy's lock, until two seconds after it last did, for
    // five seconds at the most: that copy may still be replacing the file,
    // or making it again from the other two.
    bool lookAgain();
    // Counts the looks from the first again (a file put back meanwhile).
    void restart() { look_ = 0; }

private:
    bool listingShowsALock() const;

    std::string directory_;
    bool lockCounts_;
    int look_ = 0;
    int lastLookAtALock_ = 0;
    std::chrono::steady_clock::time_point since_;
};

// A reader's reads again of a file replaced under it (ErrorMeaning::
// ReplacedUnderYou): with several writers on a share the index may be
// replaced again and again while it reads. For ReplacedReadFor, counted
// from the first replacement met: an open the server left unanswered for
// seconds (an NFS client's timeout) must not use it up before the first read.
class ReplacedFileReads {
public:
    // Whether error, from a call of that kind, is a replacement to read
    // again after: then waits ReplacedPause first.
    bool readAgain(int error, FileCall call);

private:
    std::optional<std::chrono::steady_clock::time_point> giveUpAt_;
};
