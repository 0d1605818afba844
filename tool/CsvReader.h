#pragma once
// Contacts from a CSV file, as spreadsheets and web-mail services write them.
//
// - Encoding: see decodeFile (UTF-8 with or without a mark, UTF-16 with a
//   mark, else Windows-1252).
// - Separator: a comma or a semicolon, whichever the first line has more of
//   outside quotes (a comma when neither); a first line "sep=;" as Excel
//   writes it names the separator and is skipped.
// - Fields by RFC 4180: a quoted field may hold separators, doubled quotes
//   and line breaks; lines end with CRLF or LF. Nothing is trimmed.
// - Columns by their usual names, Portuguese or English, any case (see
//   CsvReader.cpp for the lists). The name is the display or full name when
//   the row has one, else the first, middle and last names joined by blanks
//   ("Nome" beside "Sobrenome" is a first name, as Outlook in Portuguese
//   writes it).
//   The phone is the first non-empty mobile column ("Mobile Phone",
//   "Celular", a "Phone N - Value" whose "Phone N - Type" says Mobile), else
//   the first non-empty phone column in the order of the file. Of a Google
//   value holding several numbers ("a ::: b") the first is taken.
// - A first line with no known column is a contact: every row is then the
//   name and the phone, in that order.
// - Rows with every field blank are skipped; each contact carries the line
//   its row starts on.

#include "Contact.h"

#include <string_view>

ContactList readCsv(std::string_view fileBytes);
