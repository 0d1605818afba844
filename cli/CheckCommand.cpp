/*
 * Checks a book's structure without taking the writer lock and prints the faults followed by a
 * line of totals. The exit status is ExitDone only when the result is sound, so scripts can rely
 * on it without parsing the text.
 */
#include "Commands.h"

#include "BookCheck.h"
#include "CommandSupport.h"
#include "ProgressBar.h"
#include "ToolMessage.h"

#include <cstdio>

int checkCommand(const Options& o)
{
    requireOperands(o, 1, 1, "DIR");
    refuseOptions(o, false, false, false);
    const auto dir = bookDirectory(o.operands[0], LeasesNotice::InTheReport);
    if (!dir) {
        return ExitProblems;
    }
    BookCheckResult result;
    {
        // The inner block ends the bar's life before the faults are printed.
        ProgressBar bar("Verificando", 0);
        result = checkBookStructure(*dir, reportingTo(bar));
    }
    printFaults(result);
    std::printf("%lld entradas, %lld registros livres, %lld registros; %zu falhas\n",
        static_cast<long long>(result.indexEntries), static_cast<long long>(result.freeEntries),
        static_cast<long long>(result.slots), result.faults.size());
    return result.sound() ? ExitDone : ExitProblems;
}
