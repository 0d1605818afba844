/*
 * Holds the steps shared by the commands that change one entry: converting the request's text to
 * the book's encoding, wording entries for the terminal, and running a change under the lock.
 * Conversion comes first, so refused text never leads to waiting for the lock.
 */
#include "EntryEdits.h"

#include "Cp1252Text.h"
#include "TerminalText.h"
#include "ToolMessage.h"
#include "ToolTexts.h"

#include <cstdio>

namespace entryedits {

namespace {

std::optional<std::string> bookText(const EntryRequest& request, BookField field)
{
    const Cp1252Text text = toBookText(field == BookField::Name ? request.name : request.phone, field);
    if (text.accepted()) {
        return text.bytes;
    }
    if (text.refusal == Refusal::EmptyName) {
        sayOnStderr("Você deve digitar um nome");
    } else {
        sayOnStderr("recusado '" + escapedForTerminal(request.name) + "': " + refusalText(text, field));
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> bookName(const EntryRequest& request)
{
    return bookText(request, BookField::Name);
}

std::optional<std::string> bookPhone(const EntryRequest& request)
{
    return bookText(request, BookField::Phone);
}

std::string shown(const std::string& windows1252)
{
    return bookTextForTerminal(windows1252);
}

std::string quoted(const std::string& windows1252)
{
    return "'" + shown(windows1252) + "'";
}

std::string described(const TRegistro& record)
{
    return quoted(record.Nome()) + (record.Fone().empty() ? "" : ": " + shown(record.Fone()));
}

bool bookIsThere(const std::string& directory)
{
    // Only a directory lacking all three files counts as having no book; with one or two missing
    // it returns true and the later opening has to deal with it.
    if (Book::missingFiles(directory).size() == 3) {
        sayOnStderr(directory + ": não há agenda neste diretório");
        return false;
    }
    return true;
}

bool underLock(const EntryRequest& request, const std::function<void(Book&)>& change)
{
    auto lock = request.takeLock();
    if (!lock) {
        sayOnStderr("nada foi feito");
        return false;
    }
    // The lock lives until this function returns, or until an exception leaves it, so it covers
    // the whole change. What the change decided is not in the return value: callers capture a
    // result in the lambda.
    Book::change(request.directory, *lock, change);
    return true;
}

void report(const std::string& line)
{
    std::printf("%s\n", line.c_str());
}

} // namespace entryedits
