#include "ToolTexts.h"

#include "LockHolderText.h"
#include "ShareClient.h"
#include "TerminalText.h"
#include "Windows1252.h"

#include <cstdint>

namespace {

// A name from the book and a host from another copy's lock file, shown
// with what would act on the terminal escaped.
std::string name(const std::string& windows1252)
{
    return "'" + escapedForTerminal(cp1252ToUtf8(windows1252)) + "'";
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
                + escapedForTerminal(f.holder->host) + " em " + lockTimeText(f.holder->since)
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

std::string waitingText(int seconds)
{
    return "a agenda está sendo alterada por outra cópia do programa; esperando até " + std::to_string(seconds)
        + " segundos...";
}

std::string givingUpText(const LockHolderReport& holder, int seconds)
{
    return "a agenda está sendo alterada por " + lockHolderText(holder) + "; desisto depois de "
        + std::to_string(seconds) + " segundos de espera";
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
