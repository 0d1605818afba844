#pragma once
// The tool's texts in Portuguese: the book's faults, the repair's changes,
// who holds the lock. Names in them come from the book as Windows-1252 and
// are shown as UTF-8.

#include "BookCheck.h"
#include "BookRepair.h"
#include "EInOutError.h"
#include "WriterLock.h"

#include <ctime>
#include <string>
#include <string_view>

std::string paraUtf8(std::string_view windows1252);
std::string descreveFalha(const BookFault& falha);
std::string descreveMudanca(const RepairChange& mudanca);
std::string descreveDono(const LockHolderReport& dono);
std::string dataHora(std::int64_t segundos);
// What the tool says of the error that ended a command.
std::string descreveErro(const EInOutError& erro);
