/*
 * Turns the request's name and phone into book text, then adds them as one record under the writer
 * lock. A true result from underLock means only that the change ran, so a duplicate is told apart
 * by the outcome.
 */
#include "AddCommand.h"

#include "ToolMessage.h"

using namespace entryedits;

int addEntry(const EntryRequest& request)
{
    const auto name = bookName(request);
    // A refused name skips the phone, so one message is printed.
    const auto phone = name ? bookPhone(request) : std::nullopt;
    if (!name || !phone) {
        return ExitProblems;
    }
    TRegistro record;
    record.setNome(*name);
    record.setFone(*phone);
    AddResult result;
    if (!underLock(request, [&](Book& book) { result = book.add(record); })) {
        return ExitProblems;
    }
    if (result.outcome == AddResult::Outcome::Duplicate) {
        sayOnStderr("Este nome já está cadastrado: " + quoted(result.at.entry.record.Nome()));
        return ExitProblems;
    }
    report("incluído " + described(record));
    return ExitDone;
}
