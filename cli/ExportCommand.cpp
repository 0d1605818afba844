/*
 * Carries out the export command: checks the options, settles where the output goes, reads the
 * whole book, builds all the bytes in memory and writes them out. Wrong usage is raised as
 * WrongUsage before the disk is touched; later troubles are told on standard error and give
 * ExitProblems. The output is settled before the book is read, so a refused target ends the
 * command early.
 */
#include "Commands.h"

#include "BookReading.h"
#include "CommandSupport.h"
#include "EInOutError.h"
#include "Exchange.h"
#include "OutputFile.h"
#include "ToolMessage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

// The match is exact: "CSV" in capitals is refused, and so is "tsv", which the help offers for
// list only.
ExportFormat exportFormatOf(const std::string& text)
{
    if (text == "csv") {
        return ExportFormat::Csv;
    }
    if (text == "vcard") {
        return ExportFormat::Vcard;
    }
    if (text == "html") {
        return ExportFormat::Html;
    }
    throw WrongUsage { "formato desconhecido: '" + text + "' (use csv, vcard ou html)" };
}

} // namespace

int exportCommand(const Options& o)
{
    requireOperands(o, 1, 1, "DIR");
    refuseOptions(o, false, true, false);
    if (!o.format) {
        throw WrongUsage { "export precisa de --format csv, vcard ou html" };
    }
    const ExportFormat formatAsked = exportFormatOf(*o.format);
    if (o.windows1252 && formatAsked != ExportFormat::Csv) {
        throw WrongUsage { "--windows-1252 serve só a --format csv" };
    }
    if (o.vcardVersion && formatAsked != ExportFormat::Vcard) {
        throw WrongUsage { "--vcard-version serve só a --format vcard" };
    }
    const auto dir = bookDirectory(o.operands[0]);
    if (!dir) {
        return ExitProblems;
    }
    std::optional<OutputTarget> target;
    // target stays empty for no --output and for "-", and that emptiness later selects standard
    // output.
    if (o.output && *o.output != "-") {
        try {
            target = outputTarget(*o.output);
        } catch (const EInOutError& error) {
            sayOnStderr(*o.output + ": não foi possível gravar: " + error.what() + "; nada foi gravado");
            return ExitProblems;
        }
        if (target->way == OutputWay::Refused) {
            sayOnStderr(*o.output + ": " + target->refusal + "; nada foi gravado");
            return ExitProblems;
        }
    }
    const auto book = readWholeBook(*dir);
    if (!book) {
        return ExitProblems;
    }
    ExportOptions format;
    format.format = formatAsked;
    format.windows1252 = o.windows1252;
    format.vcardVersion = o.vcardVersion.value_or(VcardVersion::V3);
    format.page = htmlPageFor(*dir);
    const std::string bytes = exportedBytes(book->entries, format);
    if (target) {
        try {
            writeOutput(*target, bytes);
        } catch (const EInOutError& error) {
            // Only the WholeFile way promises that a failed write leaves nothing behind; for the
            // others the message warns of partial output.
            sayOnStderr(*o.output + ": não foi possível gravar: " + error.what()
                + (target->way == OutputWay::WholeFile ? "; nada foi gravado"
                                                       : "; a saída pode ter ficado incompleta"));
            return ExitProblems;
        }
    } else {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        if (std::fflush(stdout) != 0) {
            sayOnStderr(std::string("não foi possível escrever a saída: ") + std::strerror(errno));
            return ExitProblems;
        }
    }
    // Entries left out of the reading make the status ExitProblems even though the output was
    // written.
    return noneLeftOut(*book) ? ExitDone : ExitProblems;
}
