/*
 * Deletes one entry in two steps: an unlocked read finds it and shows it in the question, then a
 * locked change removes it. Between the two the book may change, so the position, slot and name
 * seen first are handed to Book::remove, which can answer NotFound. Refusals and the question go
 * to standard error, leaving standard output for the final report.
 */
#include "DeleteCommand.h"

#include "ToolMessage.h"
#include "UnsafeShareClient.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

using namespace entryedits;

namespace {

bool saysYes(std::istream& answers)
{
    std::string answer;
    if (!std::getline(answers, answer)) {
        return false;
    }
    // On a line of blanks find_first_not_of gives npos and everything is erased; the next line
    // then computes npos + 1, which is 0, and erases nothing more. " Sim\r" ends up as "sim".
    answer.erase(0, answer.find_first_not_of(" \t"));
    answer.erase(answer.find_last_not_of(" \t\r") + 1);
    std::transform(answer.begin(), answer.end(), answer.begin(), [](unsigned char c) { return std::tolower(c); });
    return answer == "s" || answer == "sim" || answer == "y" || answer == "yes";
}

} // namespace

int deleteEntry(const EntryRequest& request, std::istream& answers)
{
    const auto name = bookName(request);
    if (!name || !bookIsThere(request.directory)) {
        return ExitProblems;
    }
    // Refused before the question, as the window refuses before its own.
    refuseChangesOnUnsafeClient(request.directory);
    std::optional<LocatedEntry> found;
    // No lock is held while the user thinks, so other copies can go on writing.
    Book::read(request.directory, [&](Book& book) { found = book.find(*name); });
    if (!found) {
        sayOnStderr("Nome não encontrado: " + quoted(*name));
        return ExitProblems;
    }
    const TRegistro& record = found->entry.record;
    if (!request.confirmed) {
        std::fprintf(stderr, "Deseja mesmo excluir este registro? %s [s/N] ", described(record).c_str());
        std::fflush(stderr);
        const bool yes = saysYes(answers);
        if (::isatty(STDIN_FILENO) != 1) {
            std::fputc('\n', stderr); // the answer came from elsewhere, without the user's line feed
        }
        if (!yes) {
            sayOnStderr("nada foi excluído");
            return ExitProblems;
        }
    }
    const ShownEntry shownEntry { found->position, found->entry.slot, record.Nome() };
    RemoveResult result;
    if (!underLock(request, [&](Book& book) { result = book.remove(shownEntry); })) {
        return ExitProblems;
    }
    if (result.outcome == RemoveResult::Outcome::NotFound) {
        sayOnStderr("Este registro não está mais na agenda: outra cópia do programa o excluiu. Nada foi excluído.");
        return ExitProblems;
    }
    // Describes the record that the removal returned, not the one read before the question.
    report("excluído " + described(result.was.entry.record));
    return ExitDone;
}
