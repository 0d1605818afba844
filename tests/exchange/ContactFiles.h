#pragma once
// Files of contacts as other programs write them, shared by the readers'
// tests and the tool's import tests.

#include <string>

// As a spreadsheet in a Portuguese locale saves "CSV": semicolons, the
// system's code page, CRLF, quotes only where needed.
inline const std::string SpreadsheetCsv = "Nome;Telefone\r\n"
                                          "Jos\xE9 da Concei\xE7\xE3o;(11) 5555-1234\r\n"
                                          "\"Souza; Ana\";\"(21) 2222-3333\"\r\n"
                                          "Jo\xE3o \"Jota\" Lima;\r\n"
                                          "M\xFCller, Karl;+49 30 1234\r\n";

// A web-mail contacts export: many columns, a quoted line break in a note,
// several numbers in one value.
inline const std::string GoogleContactsCsv
    = "Name,Given Name,Additional Name,Family Name,Yomi Name,Nickname,Birthday,Notes,Group Membership,"
      "E-mail 1 - Type,E-mail 1 - Value,Phone 1 - Type,Phone 1 - Value,Phone 2 - Type,Phone 2 - Value\n"
      "Ana Souza,Ana,,Souza,,,,\"Vizinha, do 3\xC2\xBA andar\n"
      "ligar \"\"depois\"\" das 18h\",* myContacts,* Home,ana@example.org,Home,+55 11 3333-4444,Mobile,"
      "+55 11 98888-7777 ::: +55 11 97777-6666\n"
      ",Bruno,Carvalho,Dias,,,,,* myContacts,,,Work,+55 11 2222-1111,,\n"
      "Carla,,,,,,,,,,,,,,\n";

// As an Android phone exports its contacts: UTF-8 names quoted-printable
// with soft line breaks, bare TEL types, and one card in Latin-1.
inline const std::string PhoneVcard21
    = "BEGIN:VCARD\r\n"
      "VERSION:2.1\r\n"
      "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=43=6F=6E=63=65=69=C3=A7=C3=A3=6F;=4A=6F=C3=A3=6F;;;\r\n"
      "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=4A=6F=C3=A3=6F =64=61 =43=6F=6E=63=65=69=C3=A7=C3=A3=6F =\r\n"
      "=46=69=6C=68=6F\r\n"
      "TEL;HOME:1133334444\r\n"
      "TEL;CELL;PREF:+5511999998888\r\n"
      "END:VCARD\r\n"
      "BEGIN:VCARD\r\n"
      "VERSION:2.1\r\n"
      "N;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:Gon=E7alves;Jos=E9;;;\r\n"
      "TEL;WORK;VOICE:1122223333\r\n"
      "END:VCARD\r\n"
      "BEGIN:VCARD\r\n"
      "VERSION:2.1\r\n"
      "FN;CHARSET=UTF-8:Ana =C3=A9 plain\r\n" // not quoted-printable: taken as it is
      "END:VCARD\r\n";

// As Apple's address book writes: groups with labels, types in lower case.
inline const std::string AddressBookVcard30 = "BEGIN:VCARD\n"
                                              "VERSION:3.0\n"
                                              "PRODID:-//Apple Inc.//macOS 14.0//EN\n"
                                              "N:Souza;Ana;Maria;;\n"
                                              "FN:Ana Maria Souza\n"
                                              "item1.TEL;type=VOICE:+55 11 2222-3333\n"
                                              "item1.X-ABLabel:_$!<Other>!$_\n"
                                              "TEL;type=HOME;type=VOICE:+55 11 3333-4444\n"
                                              "item2.TEL;type=CELL;type=VOICE;type=pref:+55 11 98888-7777\n"
                                              "item2.X-ABLabel:celular\n"
                                              "EMAIL;type=INTERNET:ana@example.org\n"
                                              "END:VCARD\n";

// Folded lines (one inside a character, as some writers do) and tel: URIs.
inline const std::string FoldedVcard40 = "BEGIN:VCARD\r\n"
                                         "VERSION:4.0\r\n"
                                         "FN:Maria da Gra\xC3\r\n" // folded inside a character, as some writers do
                                         " \xA7\x61 Pereira dos Santos Oliveira\r\n"
                                         "\tde Albuquerque\r\n"
                                         "N:Pereira;Maria;;;\r\n"
                                         "TEL;VALUE=uri;TYPE=\"voice,home\":tel:+55-11-3333-4444\r\n"
                                         "TEL;VALUE=uri;TYPE=\"voice,work\";PREF=2:tel:+55-11-2222-1111\r\n"
                                         "TEL;VALUE=uri;TYPE=\"cell,voice\";PREF=1:tel:+55-11-9888\r\n"
                                         " 8-7777;ext=12\r\n"
                                         "END:VCARD\r\n";

// As Outlook exports "Comma Separated Values": every column it has, CRLF, a
// company without a person's name, three numbers of one person.
inline const std::string OutlookCsv
    = "First Name,Middle Name,Last Name,Title,Suffix,Nickname,Given Yomi,Surname Yomi,E-mail Address,E-mail 2 "
      "Address,E-mail 3 Address,Home Phone,Home Phone 2,Business Phone,Business Phone 2,Mobile Phone,Car Phone,Other "
      "Phone,Primary Phone,Pager,Business Fax,Home Fax,Other Fax,Company Main Phone,Callback,Radio Phone,Telex,TTY/TDD "
      "Phone,IMAddress,Job Title,Department,Company,Office Location,Manager's Name,Assistant's Name,Assistant's "
      "Phone,Company Yomi,Business Street,Business City,Business State,Business Postal Code,Business "
      "Country/Region,Home Street,Home City,Home State,Home Postal Code,Home Country/Region,Other Street,Other "
      "City,Other State,Other Postal Code,Other Country/Region,Personal Web Page,Spouse,Schools,Hobby,Location,Web "
      "Page,Birthday,Anniversary,Notes\r\n"
      "Ana,,Souza,,,,,,ana@example.org,,,(11) 3333-4444,,,,(11) 98888-7777,,,,,(11) "
      "3333-4445,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,\r\n"
      ",,,,,,,,,,,,,(11) 2222-1111,,,,,,,,,,,,,,,,,,Oficina Mecânica Silva,,,,,,,São Paulo,,,,,,,,,,,,,,,,,,,,,,\r\n"
      "Rui,,Barros,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,\"cliente, desde 2019\"\r\n";

// As Thunderbird exports an address book to CSV: its own columns, a comma
// after the last one, an emoji in a display name.
inline const std::string ThunderbirdCsv
    = "First Name,Last Name,Display Name,Nickname,Primary Email,Secondary Email,Screen Name,Work Phone,Home Phone,Fax "
      "Number,Pager Number,Mobile Number,Home Address,Home Address 2,Home City,Home State,Home ZipCode,Home "
      "Country,Work Address,Work Address 2,Work City,Work State,Work ZipCode,Work Country,Job "
      "Title,Department,Organization,Web Page 1,Web Page 2,Birth Year,Birth Month,Birth Day,Custom 1,Custom 2,Custom "
      "3,Custom 4,Notes,\r\n"
      "Marta,Rocha,Marta Rocha,,marta@example.org,,,(21) 2555-0101,,,,(21) 99555-0102,,,,,,,,,,,,,,,,,,,,,,,,,,\r\n"
      ",,,,,,,(21) 2555-0200,,,,,,,,,,,,,,,,,,,Livraria Cultura Viva,,,,,,,,,,,\r\n"
      "Otto,,Otto 😀,,,,,,(21) 2555-0300,,,,,,,,,,,,,,,,,,,,,,,,,,,,,\r\n";

// As Google Contacts exports "Google CSV" today: labels beside values, two
// mobiles in one cell, a company without a person's name.
inline const std::string GoogleContactsCsv2024
    = "First Name,Middle Name,Last Name,Phonetic First Name,Phonetic Middle Name,Phonetic Last Name,Name Prefix,Name "
      "Suffix,Nickname,File As,Organization Name,Organization Title,Organization "
      "Department,Birthday,Notes,Photo,Labels,E-mail 1 - Label,E-mail 1 - Value,Phone 1 - Label,Phone 1 - Value,Phone "
      "2 - Label,Phone 2 - Value\n"
      "Carla,,Dias,,,,,,,,,,,,,,* myContacts,Home,carla@example.org,Mobile,+55 11 98888-7777 ::: +55 11 "
      "97777-6666,Work,+55 11 3333-4444\n"
      ",,,,,,,,,,Padaria Pão Quente,,,,,,* myContacts,,,Work,+55 11 2222-1111,,\n"
      "Bruno,,Lima,,,,,,,,,,,,,,* myContacts,,,Home,+55 11 5555-0000,,\n";

// As an Android phone exports its contacts to a .vcf: a company card with
// only ORG (quoted-printable UTF-8) and an empty N, a person with three
// numbers, the mobile preferred.
inline const std::string AndroidVcard21
    = "BEGIN:VCARD\r\n"
      "VERSION:2.1\r\n"
      "N:Almeida;Paulo;;;\r\n"
      "FN:Paulo Almeida\r\n"
      "TEL;HOME:+551155556666\r\n"
      "TEL;CELL;PREF:+5511911112222\r\n"
      "TEL;WORK:+551133334444\r\n"
      "END:VCARD\r\n"
      "BEGIN:VCARD\r\n"
      "VERSION:2.1\r\n"
      "N:;;;;\r\n"
      "ORG;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Farm=C3=A1cia Central;Balc=C3=A3o\r\n"
      "TEL;WORK:+551140041234\r\n"
      "END:VCARD\r\n";

// What a spreadsheet saves as "Texto Unicode": UTF-16 little-endian with its
// mark, tab-separated, CRLF; commas and semicolons are plain characters.
inline const std::u16string SpreadsheetUnicodeText = u"Nome\tTelefone\tObserva\u00E7\u00E3o\r\n"
                                                     u"Souza, Ana; filha\t(11) 5555-1234\tvizinha\r\n"
                                                     u"Jo\u00E3o \u00C1vila\t(11) 4444-3333\t\r\n";
