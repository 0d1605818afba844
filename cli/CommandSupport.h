#pragma once
// What the commands of main.cpp share: the book's directory, the writer
// lock waited for as --wait says, the progress bar fed by the book's
// reports, the faults printed as check prints them.

#include "BookCheck.h"
#include "BookProgress.h"
#include "ProgressBar.h"
#include "WriterLock.h"

#include <memory>
#include <optional>
#include <string>

// The directory with a '/' at its end.
std::string withSlash(std::string directory);

// How a command tells that the share is not set up as recommended: once, on
// standard error, or in its report (check).
enum class LeasesNotice { OnStderr, InTheReport };

// A directory that is there, ending in '/'; nothing, after saying so, when
// it is not. The book's files are looked at by each command. Where the
// share's server grants leases on them, says so, as notice says.
std::optional<std::string> bookDirectory(const std::string& directory, LeasesNotice notice = LeasesNotice::OnStderr);

// The writer lock, waited for at most seconds, saying so on standard error;
// nothing when the wait was given up (the time ran out, or a signal came
// while a DeferredSignals was alive). Raises EInOutError.
std::unique_ptr<WriterLock> takeLock(const std::string& directory, int seconds);

// Says that nothing was done; returns ExitProblems.
int gaveUp();

// The book's progress reports drawn on bar.
ProgressReport reportingTo(ProgressBar& bar);

// Prints each fault a line on standard output; true when there was none.
bool printFaults(const BookCheckResult& result);
