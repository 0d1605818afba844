#pragma once
// Where the exchange formats (exchange/) meet the book's bulk functions (book/):
// the book's entries written as CSV, vCard or a page to print, files of contacts read for an
// import.

#include "BookContact.h"
#include "ContactImport.h"
#include "HtmlWriter.h"
#include "VcardWriter.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

enum class ExportFormat { Csv, Vcard, Html };

struct ExportOptions {
    ExportFormat format = ExportFormat::Csv;
    bool windows1252 = false; // CSV: the book's bytes, semicolons
    VcardVersion vcardVersion = VcardVersion::V3;
    HtmlPage page; // HTML: the footer's directory and date
};

std::string exportedBytes(const std::vector<BookContact>& entries, const ExportOptions& options);

// The footer of the printed list of the book in directory: the directory as
// a full path, and today's date.
HtmlPage htmlPageFor(const std::string& directory);

// One contact of the files of an import, where it was found.
struct ContactPlace {
    std::string file;
    SourcePlace place;
};

// "contatos.csv: linha 3", "celular.vcf: cartão 2 (linha 9)".
std::string describe(const ContactPlace& where);

// What the files of an import hold: the contacts the book can take, in the
// files' order, and those refused (and problems of a file), with where.
struct ImportFiles {
    std::vector<std::string> names; // of the files, in the order read
    std::vector<BookContact> batch;
    std::vector<ContactPlace> batchPlaces; // beside batch
    std::vector<std::vector<std::string>> phonesLeftOut; // beside batch: UTF-8, "trab 2222"
    struct Refused {
        ContactPlace where;
        std::string name; // UTF-8; empty for a problem of the file
        std::string reason;
    };
    std::vector<Refused> refused;
};

// Adds what the bytes of the file shown as name hold; returns why they are
// not a file of contacts (and adds nothing), or nothing.
std::optional<std::string> readImportFile(
    const std::string& name, const std::string& bytes, ImportFiles& files, const ReadOptions& options = {});
