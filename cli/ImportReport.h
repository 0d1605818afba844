#pragma once
// What `zorva-book import` says: one line a contact, in the files' order
// and each file's line order (what became of it and where it was), then the
// counts. Every line is escaped for the terminal (TerminalText.h): names,
// numbers and file names come from files and other users.

#include "BookImport.h"
#include "Exchange.h"

#include <string>
#include <vector>

struct ImportReportOptions {
    bool dryRun = false;
    bool quiet = false; // the refusals and the counts only
    bool updating = false; // --update: the counts tell the entries updated
};

std::vector<std::string> importReport(
    const ImportFiles& files, const ImportResult& result, const ImportReportOptions& options);
