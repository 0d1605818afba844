#pragma once
// What `zorva-book import` reads: a file of contacts, CSV or vCard, told
// apart by its content, each contact turned into the book's bytes or refused.
//
// A file that is not text (a byte 0, many control characters, a ZIP such
// as a spreadsheet's .xlsx), or has a line or more lines than ImportLimits.h
// allows, is refused whole, before it is read as contacts. A file is a vCard
// file when, after an optional byte-order mark and blank lines, it starts
// with BEGIN:VCARD (any case); any other file is CSV (or tab-separated).
// Each contact's name and phone go through toBookText (see Cp1252Text.h): a
// contact whose name or phone the book cannot hold is refused whole, with
// the reason, and nothing of it is changed to make it fit.
//
// Of several phones the reader's choice is stored and the others are told
// (phonesLeftOut); with allPhones they are joined into the one phone, the
// chosen first, "cel 1111 / trab 2222", as many as the book's 255 bytes
// hold (the rest told).

#include "Contact.h"
#include "Cp1252Text.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class ContactFormat { Csv, Vcard };

ContactFormat detectFormat(std::string_view fileBytes);

// Why bytes are not a file of contacts.
struct NotContactsReason {
    enum class Kind {
        Zip, // a compressed file, as a spreadsheet's .xlsx and .ods are
        NulByte, // a byte 0 on line
        LongLine, // line is longer than importLimits::MaxLineBytes
        TooManyLines, // more than importLimits::MaxLines
        Controls, // count control characters, too many for text
    };
    Kind kind;
    std::size_t line = 0;
    std::size_t count = 0;
};

// Nothing when the bytes may be a file of contacts.
std::optional<NotContactsReason> whyNotContacts(std::string_view fileBytes);

// A contact the book can take: as found, and as the book stores it.
struct AcceptedContact {
    Contact found;
    std::string nome; // Windows-1252
    std::string fone; // Windows-1252
    std::vector<std::string> phonesLeftOut = {}; // UTF-8, "trab 2222"
};

// A contact refused, or a problem of the file: what a reader could not
// take, or else the name or the phone the book cannot hold.
struct ContactProblem {
    SourcePlace place;
    std::string name; // UTF-8, as found; empty for a problem of the file
    std::optional<ReadProblem> read = {};
    Cp1252Text refusal = {}; // when read is empty
    BookField field = BookField::Name; // the refused one
};

struct ContactFile {
    ContactFormat format = ContactFormat::Csv;
    std::optional<NotContactsReason> notContacts; // nothing else is read then
    std::vector<AcceptedContact> contacts;
    std::vector<ContactProblem> problems; // refused contacts and problems of the file, in file order
};

struct ReadOptions {
    bool allPhones = false;
};

ContactFile readContacts(const std::string& fileBytes, const ReadOptions& options = {});
