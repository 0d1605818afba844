#pragma once
// A caller of the writer lock that waits for another copy's lock without
// events of its own, and gives up rather than break a lock it is asked about.

#include "WriterLock.h"

struct PatientWaiter : LockWaiter {
    void waitingBegins() override { }
    void waitingEnds() override { }
    void letEventsRun() override { }
    LockAnswer askWhetherToRelease(const LockHolderReport&) override { return LockAnswer::GiveUp; }
};
