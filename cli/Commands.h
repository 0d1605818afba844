#pragma once
// The commands main() dispatches to that take their options whole, one file
// each (CheckCommand.cpp, ...). Each returns the exit status; a wrong
// command line raises WrongUsage, a failed file operation EInOutError.

#include "Options.h"

// check DIR: the book's faults, read only.
int checkCommand(const Options& options);
// repair DIR: what can be mended without losing a record, after a copy.
int repairCommand(const Options& options);
// backup DIR DEST: the book copied to a new directory, under the lock.
int backupCommand(const Options& options);
// export DIR --format FORMAT [--output FILE]: every entry, in the book's order.
int exportCommand(const Options& options);
// import DIR FILE...: the contacts of the files added at once.
int importCommand(const Options& options);
