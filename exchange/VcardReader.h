#pragma once
// Contacts from a vCard file (versions 2.1, 3.0 and 4.0), as phones, mail
// services and address books write them.
//
// - Lines: CRLF or LF; a line that starts with a space or a tab continues the
//   one before (the blank is dropped); in a QUOTED-PRINTABLE value a line
//   ending in '=' continues on the next line.
// - Properties: groups are ignored ("item1.TEL" is TEL); ENCODING=
//   QUOTED-PRINTABLE, and 2.1's bare ";QUOTED-PRINTABLE", is decoded;
//   CHARSET= (UTF-8, ISO-8859-1, Windows-1252, whatever iconv knows) names
//   the bytes of the value. Without one, a value is UTF-8 when its bytes
//   are (after unfolding: some writers fold inside a character), else
//   Windows-1252; a UTF-16 file (with its mark) is read as text.
//   Escapes \, \; \\ and \n are undone.
// - The name is FN when the card has one, else N's given and additional
//   names followed by the family name, joined by blanks, else ORG's first
//   part (a company's card).
// - The phone, of several TELs: the one marked preferred (TYPE=pref, 2.1's
//   bare PREF, or the lowest PREF=n), else the first mobile (CELL), else the
//   first; the others are kept too, each with its kind. A tel: URI
//   ("tel:+55-11-5555-1234;ext=12", as 4.0 writes with VALUE=uri) gives its
//   number, percent-decoded, with " ramal 12" for an extension. A card without a TEL has an empty phone.
// - Each contact carries its card's number (1-based) and the line of its
//   BEGIN:VCARD. A card without its END:VCARD, before the next BEGIN:VCARD
//   or the end of the file, is a problem, not a contact: the next card is
//   read on its own. Only 2.1's AGENT: puts a card inside a card.

#include "Contact.h"

#include <string_view>

ContactList readVcard(std::string_view fileBytes);
