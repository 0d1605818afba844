#pragma once
// Contacts from a CSV file, as spreadsheets and web-mail services write them.
//
// - Encoding: see decodeFile (UTF-8 with or without a mark, UTF-16 with a
//   mark, else Windows-1252).
// - Separator: a comma, a semicolon or a tab, whichever the first line has
//   more of outside quotes (a comma when none); a first line "sep=;" as
//   Excel writes it names the separator and is skipped. What spreadsheets
//   save as "Texto Unicode" (UTF-16, tabs) is read so.
// - Fields by RFC 4180: a quoted field may hold separators, doubled quotes
//   and line breaks; lines end with CRLF or LF. Nothing is trimmed.
// - Columns by their usual names, Portuguese or English, any case (see
//   CsvReader.cpp for the lists). The name is the display or full name when
//   the row has one, else the first, middle and last names joined by blanks
//   ("Nome" beside "Sobrenome" is a first name, as Outlook in Portuguese
//   writes it), else the company ("Company", "Organization Name",
//   "Empresa").
//   Every number of the row is read, each with its kind (Contact.h); the
//   phone chosen is the first non-empty mobile ("Mobile Phone", "Celular", a
//   "Phone N - Value" whose "Phone N - Type" or "- Label" says Mobile), else
//   the first non-empty phone column in the order of the file, else the
//   first fax or pager. A Google value holding several numbers ("a ::: b")
//   gives each.
// - A first line with no known column is a contact: every row is then the
//   name and the phone, in that order.
// - Rows with every field blank are skipped; each contact carries the line
//   its row starts on. A row with a field that is not blank past the fields
//   of the first line (a separator left unquoted) is a problem, not a
//   contact: its fields may be shifted.

#include "Contact.h"

#include <string_view>

ContactList readCsv(std::string_view fileBytes);
