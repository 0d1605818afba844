#pragma once
// What `zorva-book export --format vcard` writes: one card an entry, in book
// order, UTF-8, CRLF line ends.
//
//   BEGIN:VCARD
//   VERSION:3.0
//   FN:Ana Maria Souza           the name as the book has it
//   N:Souza;Ana Maria;;;         last word the family name, the rest given names
//   TEL;TYPE=VOICE:11 5555-1234  left out when the entry has no phone
//   END:VCARD
//
// Version 4.0 writes TEL;VALUE=uri:tel:... with the phone percent-encoded
// (all but letters, digits and + - . ( ) *), so that any free-text phone
// survives. Text values escape \ , ; and line breaks; lines longer than 75
// octets are folded (CRLF and a blank), never inside a UTF-8 character.
// readVcard reads either back to the same names and phones.

#include "ExportedEntry.h"

#include <string>
#include <vector>

enum class VcardVersion { V3, V4 };

std::string writeVcard(const std::vector<ExportedEntry>& entries, VcardVersion version = VcardVersion::V3);

// A content line folded to 75 octets a line, with its CRLF.
std::string foldedLine(const std::string& line);
