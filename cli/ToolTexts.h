#pragma once
// The tool's texts in Portuguese: the book's faults, the repair's changes,
// who holds the lock. Names in them come from the book as Windows-1252 and
// are shown as UTF-8.

#include "BookCheck.h"
#include "BookRepair.h"
#include "EInOutError.h"
#include "WriterLock.h"

#include <ctime>
#include <string>
#include <string_view>

std::string faultText(const BookFault& fault);
std::string changeText(const RepairChange& change);
// The wait for another copy's lock: its start, and its end when the time
// given is over.
std::string waitingText(int seconds);
std::string givingUpText(const LockHolderReport& holder, int seconds);
// What the tool says of the error that ended a command.
std::string errorText(const EInOutError& error);
