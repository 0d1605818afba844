#include "LockHolderText.h"

#include <ctime>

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
        who += ", no computador " + holder.host + " (processo " + std::to_string(holder.pid) + ")";
    }
    return who + " desde " + lockTimeText(holder.since);
}
