#pragma once
// Who holds the writer lock and since when, in the words both front ends
// build their own sentence around (the window's "Agenda em uso" question,
// the tool's word when it gives up waiting): "outra cópia do programa, no
// computador estacao-2 (processo 4242) desde 25/12/2026 09:30:00". Any
// byte of the host that is not printable ASCII is shown as \xNN: it comes
// from a lock file that any user of the directory may have written.

#include "WriterLock.h"

#include <cstdint>
#include <string>

std::string lockHolderText(const LockHolderReport& holder);

// A lock file's time in local time, "25/12/2026 09:30:00"; "um momento
// desconhecido" for one no calendar shows (it comes from another machine,
// or from a damaged file).
std::string lockTimeText(std::int64_t secondsSinceEpoch);
