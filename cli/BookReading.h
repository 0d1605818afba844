#pragma once
// The whole book read without the lock, for the commands that write it out
// (export, list), with the progress bar on a terminal.

#include "BookExport.h"

#include <optional>
#include <string>

// Nothing, after saying why on standard error, when the book changed at
// every read. Raises EInOutError when a file cannot be read.
std::optional<BookSnapshot> readWholeBook(const std::string& directory);

// Says on standard error how many index entries named no record and were
// left out; true when none were.
bool noneLeftOut(const BookSnapshot& book);
