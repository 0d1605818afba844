// The repair the tool offers: the core's rebuild of the book's files, refused
// on a share client that breaks the lock's rules.

#include "BookRepair.h"

#include "BookRebuild.h"
#include "UnsafeShareClient.h"

RepairResult repairBook(const std::string& directory, WriterLock& lock, const ProgressReport& progress)
{
    refuseChangesOnUnsafeClient(directory);
    return rebuildBook(directory, lock, progress);
}
