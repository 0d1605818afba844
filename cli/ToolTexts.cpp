#include "ToolTexts.h"

#include "ShareClient.h"
#include "TerminalText.h"

#include <cstdint>

namespace {

// The characters of Windows-1252 bytes 0x80..0x9F (0: no character there).
constexpr char32_t HighBytes[32] = { 0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161,
    0x203A, 0x0153, 0, 0x017E, 0x0178 };

void append(std::string& text, char32_t c)
{
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A name from the book and a host from another copy's lock file, shown
// with what would act on the terminal escaped.
std::string name(const std::string& windows1252)
{
    return "'" + escapedForTerminal(windows1252ToUtf8(windows1252)) + "'";
}
std::string num(std::int64_t n)
{
    return std::to_string(n);
}
std::string reasonText(const std::string& reason)
{
    return reason == "missing" ? "ausente" : "ilegível, " + reason;
}

} // namespace

std::string windows1252ToUtf8(std::string_view windows1252)
{
    std::string text;
    for (unsigned char byte : windows1252) {
        char32_t c = byte;
        if (byte >= 0x80 && byte < 0xA0) {
            c = HighBytes[byte - 0x80] != 0 ? HighBytes[byte - 0x80] : U'\uFFFD';
        }
        append(text, c);
    }
    return text;
}

std::string dateTime(std::int64_t seconds)
{
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local {};
    char text[32];
    if (seconds < 0 || localtime_r(&t, &local) == nullptr || local.tm_year + 1900 > 9999
        || std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &local) == 0) {
        return "um momento desconhecido";
    }
    return text;
}

std::string faultText(const BookFault& f)
{
    switch (f.kind) {
    case BookFaultKind::MissingFile:
        return "arquivo ausente: " + f.file;
    case BookFaultKind::PartialRecord:
        return f.file + " termina com um registro incompleto (" + num(f.extraBytes) + " bytes a mais)";
    case BookFaultKind::IndexOutside:
        return "a entrada " + num(f.position) + " do índice aponta para fora do arquivo de dados (registro "
            + num(f.slot) + ")";
    case BookFaultKind::IndexUnwritten:
        return "a entrada " + num(f.position) + " do índice aponta para um registro sem nome (registro " + num(f.slot)
            + ": uma inclusão interrompida antes de gravá-lo)";
    case BookFaultKind::IndexOutOfOrder:
        return "índice fora de ordem na entrada " + num(f.position) + ": " + name(f.previousName) + " antes de "
            + name(f.name);
    case BookFaultKind::IndexEqualNames:
        return "nomes iguais na ordem da agenda nas entradas " + num(f.position - 1) + " e " + num(f.position)
            + " do índice: " + name(f.previousName) + " e " + name(f.name);
    case BookFaultKind::SlotTwiceInIndex:
        return "o registro " + num(f.slot) + " está duas vezes no índice (entradas " + num(f.otherPosition) + " e "
            + num(f.position) + ")";
    case BookFaultKind::FreeOutside:
        return "a entrada " + num(f.position)
            + " da lista de registros livres aponta para fora do arquivo de dados (registro " + num(f.slot) + ")";
    case BookFaultKind::SlotLiveAndFree:
        return "o registro " + num(f.slot) + " está no índice (entrada " + num(f.otherPosition)
            + ") e na lista de registros livres (entrada " + num(f.position) + ")";
    case BookFaultKind::SlotTwiceFree:
        return "o registro " + num(f.slot) + " está duas vezes na lista de registros livres (entradas "
            + num(f.otherPosition) + " e " + num(f.position) + ")";
    case BookFaultKind::SlotLost:
        if (f.count > 1) {
            return "os registros " + num(f.slot) + " a " + num(f.slot + f.count - 1)
                + " não estão nem no índice nem na lista de registros livres (perdidos)";
        }
        return "o registro " + num(f.slot) + " não está nem no índice nem na lista de registros livres (perdido)";
    case BookFaultKind::ScratchLeft:
        return "o arquivo temporário " + f.file + " ficou de uma alteração interrompida";
    case BookFaultKind::LockLeft:
        if (f.holder) {
            return "a trava " + f.file + " existe: tomada pelo processo " + num(f.holder->pid) + " no computador "
                + escapedForTerminal(f.holder->host) + " em " + dateTime(f.holder->since)
                + " (uma alteração em andamento, ou deixada por uma cópia que parou)";
        }
        return "a trava " + f.file + " existe, sem dizer quem a tomou";
    }
    return "falha desconhecida";
}

std::string changeText(const RepairChange& m)
{
    switch (m.kind) {
    case RepairKind::ScratchRemoved:
        return "removido o arquivo temporário " + m.file;
    case RepairKind::PartialRecordCut:
        return "cortado o registro incompleto no fim de " + m.file + " (" + num(m.extraBytes) + " bytes)";
    case RepairKind::IndexEntryOutside:
        return "removida a entrada " + num(m.position)
            + " do índice, que apontava para fora do arquivo de dados (registro " + num(m.slot) + ")";
    case RepairKind::IndexEntryUnwritten:
        return "removida a entrada " + num(m.position) + " do índice, que apontava para um registro sem nome (registro "
            + num(m.slot) + ")";
    case RepairKind::IndexEntryTwice:
        return "removida a entrada " + num(m.position) + " do índice, segunda do registro " + num(m.slot);
    case RepairKind::IndexSorted:
        return "índice posto em ordem (" + num(m.count) + " entradas mudaram de lugar)";
    case RepairKind::IndexRebuilt:
        return "índice refeito do arquivo de dados e da lista de registros livres (" + num(m.count)
            + " entradas; o antigo estava " + reasonText(m.reason) + ")";
    case RepairKind::FreeEntryOutside:
        return "retirada a entrada " + num(m.position)
            + " da lista de registros livres, fora do arquivo de dados (registro " + num(m.slot) + ")";
    case RepairKind::FreeEntryLive:
        return "retirada a entrada " + num(m.position) + " da lista de registros livres: o registro " + num(m.slot)
            + " está no índice";
    case RepairKind::FreeEntryTwice:
        return "retirada a entrada " + num(m.position) + " da lista de registros livres, repetição do registro "
            + num(m.slot);
    case RepairKind::FreeRebuilt:
        return "lista de registros livres refeita do arquivo de dados e do índice (" + num(m.count)
            + " entradas; a antiga estava " + reasonText(m.reason) + ")";
    case RepairKind::LostSlotGivenBack:
        if (m.count > 1) {
            return "os registros perdidos " + num(m.slot) + " a " + num(m.slot + m.count - 1)
                + " voltaram à lista de registros livres";
        }
        return "o registro perdido " + num(m.slot) + " voltou à lista de registros livres";
    case RepairKind::FileCreated:
        return "criado vazio o arquivo " + m.file;
    }
    return "mudança desconhecida";
}

namespace {

std::string holderText(const LockHolderReport& holder)
{
    std::string who = "outra cópia do programa";
    if (holder.runningHere) {
        who += ", em execução neste computador (processo " + num(holder.pid) + ")";
    } else if (holder.known) {
        who += ", no computador " + holder.host + " (processo " + num(holder.pid) + ")";
    }
    return "a agenda está sendo alterada por " + who + " desde " + dateTime(holder.since);
}

} // namespace

std::string waitingText(int seconds)
{
    return "a agenda está sendo alterada por outra cópia do programa; esperando até " + std::to_string(seconds)
        + " segundos...";
}

std::string givingUpText(const LockHolderReport& holder, int seconds)
{
    return holderText(holder) + "; desisto depois de " + std::to_string(seconds) + " segundos de espera";
}

std::string errorText(const EInOutError& error)
{
    if (const auto* unsafe = dynamic_cast<const EUnsafeShareClient*>(&error)) {
        return "a agenda está num compartilhamento montado com " + unsafe->client()
            + ", que não garante que só uma cópia do programa altere a agenda de cada vez: aqui ela pode ser lida "
              "(check, backup, export), mas não alterada; monte o compartilhamento com o cliente do sistema (mount "
              "-t cifs ou mount -t nfs); nada foi mudado";
    }
    return std::string("erro de entrada e saída: ") + error.what();
}
