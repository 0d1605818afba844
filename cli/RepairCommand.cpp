/*
 * Repairs a book under its lock and tells what was done. The repair runs inside a block of its
 * own, whose end erases the bar and releases the lock; the result, declared outside, is then
 * printed as the backup's place, the changes and the faults left. A fresh check of the book's
 * structure, not the repair's own result, decides the exit status.
 */
#include "Commands.h"

#include "BookCheck.h"
#include "BookRepair.h"
#include "CommandSupport.h"
#include "DeferredSignals.h"
#include "ProgressBar.h"
#include "ToolMessage.h"
#include "ToolTexts.h"

#include <cstdio>

int repairCommand(const Options& o)
{
    requireOperands(o, 1, 1, "DIR");
    refuseOptions(o, true, false, false);
    const auto dir = bookDirectory(o.operands[0]);
    if (!dir) {
        return ExitProblems;
    }
    RepairResult result;
    {
        // Declared before the lock, so destroyed after it: destruction runs in reverse order, and
        // swapping the two would end the deferral while the lock is still held.
        DeferredSignals signals; // until the lock is released
        auto lock = takeLock(*dir, o.waitSeconds);
        if (!lock) {
            return gaveUp();
        }
        ProgressBar bar("Reparando", 0);
        result = repairBook(*dir, *lock, reportingTo(bar));
    }
    if (result.dataFileMissing) {
        sayOnStderr("o arquivo de dados ZORVA.MDF não existe, mas o índice ou a lista de registros livres tem "
                    "entradas: sem ele não há o que reparar; nada foi mudado");
        return ExitProblems;
    }
    if (!result.backup.empty()) {
        std::printf("cópia dos arquivos antes do reparo: %s\n", result.backup.c_str());
    }
    for (const RepairChange& change : result.changes) {
        std::printf("%s\n", changeText(change).c_str());
    }
    if (result.changes.empty()) {
        std::printf("nada a reparar\n");
    }
    for (const BookFault& fault : result.left) {
        std::printf("não reparado (nenhum registro é apagado): %s\n", faultText(fault).c_str());
    }
    const BookCheckResult after = checkBookStructure(*dir);
    // The faults left were printed above, so the check's list is added only when its count differs
    // from theirs.
    if (!after.sound() && result.left.size() != after.faults.size()) {
        std::printf("falhas depois do reparo:\n");
        printFaults(after);
    }
    return after.sound() ? ExitDone : ExitProblems;
}
