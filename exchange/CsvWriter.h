#pragma once
// What `zorva-book export --format csv` writes.
//
// RFC 4180: a header row, then one row an entry in book order, every line
// ended by CRLF. A field is quoted when it holds a comma, a semicolon, a
// quote (doubled inside), a line break, or starts or ends with a blank, so
// that no reader trims or splits it.
//
// By default UTF-8 without a byte-order mark, comma-separated, header
// "Nome,Telefone". With windows1252 the book's own bytes, semicolon-separated,
// header "Nome;Telefone", as spreadsheets in a Portuguese locale open a file
// by a double click. readCsv reads either back to the same names and phones,
// except a Windows-1252 file whose every accented pair of bytes happens to
// spell UTF-8 (names such as "Ã©" alone), which it reads as UTF-8.

#include "ExportedEntry.h"

#include <string>
#include <vector>

struct CsvOptions {
    bool windows1252 = false;
};

std::string writeCsv(const std::vector<ExportedEntry>& entries, const CsvOptions& options = {});
