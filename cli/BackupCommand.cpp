/*
 * Copies a book to a directory that must not exist yet, holding the writer lock for the whole
 * copy, then checks the structure of what was written. The lock is released before the reports and
 * the check, so other writers wait only for the copying. Missing files are named without changing
 * the exit status; faults in the copy do change it, though the copy stays.
 */
#include "Commands.h"

#include "BookBackup.h"
#include "BookCheck.h"
#include "CommandSupport.h"
#include "DeferredSignals.h"
#include "EInOutError.h"
#include "ProgressBar.h"
#include "ToolMessage.h"

#include <sys/stat.h>

#include <cstdio>

int backupCommand(const Options& o)
{
    requireOperands(o, 2, 2, "DIR DEST");
    refuseOptions(o, true, false, false);
    const auto dir = bookDirectory(o.operands[0]);
    if (!dir) {
        return ExitProblems;
    }
    const std::string destination = withSlash(o.operands[1]);
    struct stat info { };
    // lstat also finds a symbolic link whose target is gone, which stat would report as absent.
    if (::lstat(o.operands[1].c_str(), &info) == 0) {
        sayOnStderr(o.operands[1] + ": já existe; a cópia vai para um diretório novo");
        return ExitProblems;
    }
    BackupResult result;
    {
        // Declared before the lock so that it is destroyed after it: a noted signal is raised only
        // once the lock is gone.
        DeferredSignals signals; // until the lock is released
        auto lock = takeLock(*dir, o.waitSeconds);
        if (!lock) {
            return gaveUp();
        }
        ProgressBar bar("Copiando", 0);
        try {
            result = backupBook(*dir, *lock, destination, reportingTo(bar));
        } catch (const EInOutError& error) {
            sayOnStderr(o.operands[1] + ": não foi possível copiar: " + error.what() + "; nenhuma cópia foi deixada");
            return ExitProblems;
        }
    }
    for (const std::string& missing : result.missing) {
        sayOnStderr("a agenda não tem o arquivo " + missing);
    }
    std::printf(
        "agenda copiada para %s (%lld bytes)\n", result.destination.c_str(), static_cast<long long>(result.bytes));
    const BookCheckResult copyChecked = checkBookStructure(destination);
    if (!copyChecked.sound()) {
        std::printf("a cópia tem as falhas da agenda:\n");
        printFaults(copyChecked);
        return ExitProblems;
    }
    return ExitDone;
}
