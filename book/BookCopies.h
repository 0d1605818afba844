#pragma once
// The copies of the book's files that the library takes itself: the one of
// backupBook, and the one the rebuild takes before it changes a file. They
// take no lock: only a caller that holds it knows the three files belong
// together.

#include "BookBackup.h"
#include "BookProgress.h"

#include <ctime>
#include <functional>
#include <string>

// Copies the book files of directory (ending in '/') into destination, a
// directory made here: one that exists already is refused ("File exists").
// The files are copied into a hidden directory beside destination
// (".NAME.incompleta-XXXXXX"), flushed, and that is renamed to destination:
// a copy that fails leaves nothing (destination is not there), one cut short
// leaves only the hidden directory. Raises EInOutError.
BackupResult copyBookFiles(const std::string& directory, const std::string& destination,
    const ProgressReport& progress = {}, const std::function<void()>& keepAlive = {});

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
