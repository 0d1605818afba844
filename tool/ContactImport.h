#pragma once
// What `zorva-book import` reads: a file of contacts, CSV or vCard, told
// apart by its content, each contact turned into the book's bytes or refused.
//
// A file is a vCard file when, after an optional byte-order mark and blank
// lines, it starts with BEGIN:VCARD (any case); any other file is CSV. Each
// contact's name and phone go through toBookText (see Cp1252Text.h): a
// contact whose name or phone the book cannot hold is refused whole, with
// the reason, and nothing of it is changed to make it fit.

#include "Contact.h"

#include <string>
#include <string_view>
#include <vector>

enum class ContactFormat { Csv, Vcard };

ContactFormat detectFormat(std::string_view fileBytes);

// A contact the book can take: as found, and as the book stores it.
struct AcceptedContact {
    Contact found;
    std::string nome; // Windows-1252
    std::string fone; // Windows-1252
};

struct ContactProblem {
    SourcePlace place;
    std::string name; // UTF-8, as found; empty for a problem of the file
    std::string message; // Portuguese
};

struct ContactFile {
    ContactFormat format = ContactFormat::Csv;
    std::vector<AcceptedContact> contacts;
    std::vector<ContactProblem> problems; // refused contacts and problems of the file, in file order
};

ContactFile readContacts(const std::string& fileBytes);

// "linha 12" for a CSV row, "cartão 3 (linha 40)" for a vCard.
std::string describePlace(const SourcePlace& place);
