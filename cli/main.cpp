// zorva-book: the book's maintenance from the command line (check, repair,
// backup, export, import, list, add, set, delete), on the book's own library
// alone. Here: the dispatch to each command's file, and the one catch at the
// edge that words what ended a command.

#include "AddCommand.h"
#include "CommandSupport.h"
#include "Commands.h"
#include "DeferredSignals.h"
#include "DeleteCommand.h"
#include "EInOutError.h"
#include "LeftoverNotice.h"
#include "ListCommand.h"
#include "Options.h"
#include "SetCommand.h"
#include "ToolMessage.h"
#include "ToolTexts.h"

#include <cstdio>
#include <iostream>
#include <new>
#include <optional>
#include <string>

namespace {

int listCommand(const Options& o)
{
    if (o.operands.empty()) {
        throw WrongUsage { "list espera DIR [TEXTO]" };
    }
    if (o.output || o.windows1252 || o.vcardVersion || o.dryRun || o.waitGiven || o.yes) {
        throw WrongUsage { "opção que não serve ao comando list" };
    }
    ListRequest request;
    if (o.format && *o.format == "csv") {
        request.format = ListFormat::Csv;
    } else if (o.format && *o.format == "tsv") {
        request.format = ListFormat::Tsv;
    } else if (o.format) {
        throw WrongUsage { "formato desconhecido para list: '" + *o.format + "' (use csv ou tsv)" };
    }
    const auto dir = bookDirectory(o.operands[0]);
    if (!dir) {
        return ExitProblems;
    }
    request.directory = *dir;
    request.words.assign(o.operands.begin() + 1, o.operands.end());
    return listEntries(request);
}

// add, set and delete: one change of one entry.
int entryCommand(const Options& o)
{
    const bool deletion = o.command == "delete";
    requireOperands(o, deletion ? 2 : 3, deletion ? 2 : 3, deletion ? "DIR NOME" : "DIR NOME TELEFONE");
    if (o.format || o.output || o.windows1252 || o.vcardVersion || o.dryRun || (o.yes && !deletion)) {
        throw WrongUsage { "opção que não serve ao comando " + o.command };
    }
    const auto dir = bookDirectory(o.operands[0]);
    if (!dir) {
        return ExitProblems;
    }
    // Made only when the lock is asked for: delete's question before it
    // still ends at Ctrl+C.
    std::optional<DeferredSignals> signals;
    EntryRequest request;
    request.directory = *dir;
    request.name = o.operands[1];
    request.phone = deletion ? std::string() : o.operands[2];
    request.confirmed = o.yes;
    request.takeLock = [&] {
        signals.emplace(); // until the lock is released
        return takeLock(*dir, o.waitSeconds);
    };
    if (o.command == "add") {
        return addEntry(request);
    }
    return deletion ? deleteEntry(request, std::cin) : setEntryPhone(request);
}

int run(const Options& o)
{
    if (o.command != "import" && (o.update || o.allPhones || o.quiet)) {
        throw WrongUsage { "opção que não serve ao comando " + o.command };
    }
    if (o.command == "check")
        return checkCommand(o);
    if (o.command == "repair")
        return repairCommand(o);
    if (o.command == "backup")
        return backupCommand(o);
    if (o.command == "export")
        return exportCommand(o);
    if (o.command == "import")
        return importCommand(o);
    if (o.command == "list")
        return listCommand(o);
    if (o.command == "add" || o.command == "set" || o.command == "delete")
        return entryCommand(o);
    throw WrongUsage { "comando desconhecido: '" + o.command + "'" };
}

} // namespace

int main(int argc, char** argv)
{
    listenForLeftoversKept(
        [](const std::string& fileName, int errnoValue) { sayOnStderr(leftoverKeptText(fileName, errnoValue)); });
    try {
        int status = ExitDone;
        const auto options = parseOptions(argc, argv, status);
        return options ? run(*options) : status;
    } catch (const WrongUsage& error) {
        sayOnStderr(error.text);
        std::fputs("Tente 'zorva-book --help' para mais informações.\n", stderr);
        return ExitWrongUsage;
    } catch (const EInOutError& error) {
        sayOnStderr(errorText(error));
        return ExitProblems;
    } catch (const std::bad_alloc&) {
        sayOnStderr("Out of memory");
        return ExitProblems;
    }
}
