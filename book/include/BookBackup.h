#pragma once
// Copies of the book's three files into a new directory, each flushed to the
// disk and the directory's entries too, so that the copy survives a power
// cut once the call returns.
//
// backupBook takes its copy under the writer lock, held by the caller: no
// copy of the program changes the book meanwhile, so the three files belong
// together. The copy is short (the files are read once, in large blocks),
// and the lock is refreshed between blocks.

#include "BookProgress.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

class WriterLock;

struct BackupResult {
    std::string destination; // ending in '/'
    std::vector<std::string> copied; // file names
    std::vector<std::string> missing; // book files that were not there
    std::int64_t bytes = 0;
};

// Copies the book files of directory (ending in '/') into destination, a
// directory made here: one that exists already is refused ("File exists").
// The files are copied into a hidden directory beside destination
// (".NAME.incompleta-XXXXXX"), flushed, and that is renamed to destination:
// a copy that fails leaves nothing (destination is not there), one cut short
// leaves only the hidden directory. Raises EInOutError.
BackupResult copyBookFiles(const std::string& directory, const std::string& destination,
    const ProgressReport& progress = {}, const std::function<void()>& keepAlive = {});

// The same, under lock.
BackupResult backupBook(const std::string& directory, WriterLock& lock, const std::string& destination,
    const ProgressReport& progress = {});

// A copy beside the book's files (a directory named as newBackupDirectory
// names them) that holds the three files as they are now, byte for byte,
// and no file missing that is there: a repair that failed after its copy
// finds it again, so that one damage makes one copy. Empty when there is
// none.
std::string sameBackupDirectory(const std::string& directory, const std::function<void()>& keepAlive = {});

// A new directory beside the book's files for a copy taken at when:
// directory + "ZORVA-backup-YYYYMMDD-HHMMSS/", with "-2", "-3", ... when one
// of that second exists already. Makes nothing.
std::string newBackupDirectory(const std::string& directory, std::time_t when);
