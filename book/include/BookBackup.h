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
// directory made here, under lock: one that exists already is refused
// ("File exists"). The files are copied into a hidden directory beside
// destination (".NAME.incompleta-XXXXXX"), flushed, and that is renamed to
// destination: a copy that fails leaves nothing (destination is not there),
// one cut short leaves only the hidden directory. Raises EInOutError.
BackupResult backupBook(const std::string& directory, WriterLock& lock, const std::string& destination,
    const ProgressReport& progress = {});
