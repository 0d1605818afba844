#include "LockHolderText.h"

#include <cstdio>
#include <ctime>

namespace {

// A host name is printable ASCII; the one in a lock file comes from a file
// any user of the directory may write, so every other byte is shown as
// \xNN and nothing in it can act on a terminal or a message box.
std::string shownHost(const std::string& host)
{
    std::string shown;
    for (const char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
            shown += escaped;
        }
    }
    return shown;
}

} // namespace

std::string lockTimeText(std::int64_t secondsSinceEpoch)
{
    const auto t = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local {};
    char text[32];
    if (secondsSinceEpoch < 0 || localtime_r(&t, &local) == nullptr || local.tm_year + 1900 > 9999
        || std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &local) == 0) {
        return "um momento desconhecido";
    }
    return text;
}

std::string lockHolderText(const LockHolderReport& holder)
{
    std::string who = "outra cópia do programa";
    if (holder.runningHere) {
        who += ", em execução neste computador (processo " + std::to_string(holder.pid) + ")";
    } else if (holder.known) {
        who += ", no computador " + shownHost(holder.host) + " (processo " + std::to_string(holder.pid) + ")";
    }
    return who + " desde " + lockTimeText(holder.since);
}
