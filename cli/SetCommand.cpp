/*
 * Changes the phone of one entry and reports the old and new values. The name, the phone and the
 * directory are checked before the lock is taken; the edit then runs in a lambda under it, and
 * leaves its outcome in result and before for the messages that follow.
 */
#include "SetCommand.h"

#include "ToolMessage.h"

using namespace entryedits;

int setEntryPhone(const EntryRequest& request)
{
    const auto name = bookName(request);
    const auto phone = name ? bookPhone(request) : std::nullopt;
    if (!name || !phone || !bookIsThere(request.directory)) {
        return ExitProblems;
    }
    PhoneResult result;
    std::string before;
    const bool done = underLock(request, [&](Book& book) {
        // Read before setPhone() replaces it, and under the same lock, so the old phone reported
        // is the one this edit replaced.
        if (const auto found = book.find(*name)) {
            before = found->entry.record.Fone();
        }
        result = book.setPhone(*name, *phone);
    });
    if (!done) {
        return ExitProblems;
    }
    const std::string stored = quoted(result.at.entry.record.Nome());
    switch (result.outcome) {
    case PhoneResult::Outcome::NotFound:
        sayOnStderr("Nome não encontrado: " + quoted(*name));
        return ExitProblems;
    case PhoneResult::Outcome::Unchanged:
        report(stored + " já tem o telefone " + quoted(*phone) + "; nada mudou");
        return ExitDone;
    case PhoneResult::Outcome::Set:
        break;
    }
    report("alterado " + stored + ": " + quoted(before) + " -> " + quoted(*phone));
    return ExitDone;
}
