#pragma once
// What `zorva-book list --format tsv` writes, for scripts: a header line
// "Nome<TAB>Telefone", then one line an entry, fields separated by a tab,
// lines ended by LF, UTF-8. A field never holds a raw tab or line break: a
// backslash, tab, LF and CR are written as \\, \t, \n and \r, as the common
// TSV readers take them back.

#include "ExportedEntry.h"

#include <string>
#include <vector>

std::string writeTsv(const std::vector<ExportedEntry>& entries);
