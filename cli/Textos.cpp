/*
 * Puts the book's faults, repairs, lock holders and errors into Portuguese sentences for the user.
 * The describing functions choose a sentence by kind and fill in numbers, file names and entry
 * names. Entry names are stored in Windows-1252, so nome() passes them through paraUtf8(), which
 * maps byte by byte and leaves the UTF-8 encoding to acrescenta(). Nothing here prints or keeps
 * state: the text is returned to the caller.
 */
#include "Textos.h"

#include "TerminalText.h"
#include "UnsafeShareClient.h"

#include <cstdint>

namespace {

// The characters of Windows-1252 bytes 0x80..0x9F (0: no character there).
constexpr char32_t Faixa80[32] = { 0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161,
    0x203A, 0x0153, 0, 0x017E, 0x0178 };

// Appends c as UTF-8 in one, two or three bytes. Three are enough because the callers' characters
// stay below 0x10000; a larger one would need a fourth byte. For example 0xE9 (é) becomes C3 A9,
// and 0x20AC (€) becomes E2 82 AC.
void acrescenta(std::string& texto, char32_t c)
{
    if (c < 0x80) {
        texto += static_cast<char>(c);
    } else if (c < 0x800) {
        texto += static_cast<char>(0xC0 | (c >> 6));
        texto += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        texto += static_cast<char>(0xE0 | (c >> 12));
        texto += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        texto += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A name from the book and a host from another copy's lock file, shown
// with what would act on the terminal escaped.
std::string nome(const std::string& windows1252)
{
    // Converted first and escaped second, so that the escaping sees the text as it will be
    // printed.
    return "'" + escapedForTerminal(paraUtf8(windows1252)) + "'";
}
std::string num(std::int64_t n)
{
    return std::to_string(n);
}
std::string motivo(const std::string& reason)
{
    // "missing" is the one reason translated; another is shown as it came, after "ilegível". Both
    // words fit "o antigo" (the index) and "a antiga" (the free list) alike.
    return reason == "missing" ? "ausente" : "ilegível, " + reason;
}

} // namespace

std::string paraUtf8(std::string_view windows1252)
{
    std::string texto;
    // unsigned char matters here: with a signed char the bytes from 0x80 up would be negative,
    // fail the range test below and turn into wrong characters.
    for (unsigned char byte : windows1252) {
        char32_t c = byte;
        // Only 0x80 to 0x9F need the table; elsewhere the byte is its own Unicode number. Byte
        // 0x80 gives €, and 0x81, which has no character, gives the replacement character U+FFFD.
        if (byte >= 0x80 && byte < 0xA0) {
            c = Faixa80[byte - 0x80] != 0 ? Faixa80[byte - 0x80] : U'\uFFFD';
        }
        acrescenta(texto, c);
    }
    return texto;
}

std::string dataHora(std::int64_t segundos)
{
    const auto t = static_cast<std::time_t>(segundos);
    std::tm local {};
    char texto[32];
    // The time is shown in the computer's own time zone. A negative time, one that localtime_r()
    // cannot convert or a year past 9999 gives the fixed phrase below instead of a date. With a
    // year of at most four digits the text takes 19 characters, well within the buffer.
    if (segundos < 0 || localtime_r(&t, &local) == nullptr || local.tm_year + 1900 > 9999
        || std::strftime(texto, sizeof texto, "%d/%m/%Y %H:%M:%S", &local) == 0) {
        return "um momento desconhecido";
    }
    return texto;
}

std::string descreveFalha(const BookFault& f)
{
    // No default case, so a compiler that warns about unhandled enumerators can point out a new
    // kind. A value outside the enumeration reaches the sentence after the switch.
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
        return "índice fora de ordem na entrada " + num(f.position) + ": " + nome(f.previousName) + " antes de "
            + nome(f.name);
    case BookFaultKind::IndexEqualNames:
        // The fault carries the position of the second entry; the equal name is the one just
        // before it, hence position - 1.
        return "nomes iguais na ordem da agenda nas entradas " + num(f.position - 1) + " e " + num(f.position)
            + " do índice: " + nome(f.previousName) + " e " + nome(f.name);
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
            // One fault can stand for a run of slots, with slot as the first and both ends
            // included: slot 12 with count 3 reads "12 a 14".
            return "os registros " + num(f.slot) + " a " + num(f.slot + f.count - 1)
                + " não estão nem no índice nem na lista de registros livres (perdidos)";
        }
        return "o registro " + num(f.slot) + " não está nem no índice nem na lista de registros livres (perdido)";
    case BookFaultKind::ScratchLeft:
        return "o arquivo temporário " + f.file + " ficou de uma alteração interrompida";
    case BookFaultKind::LockLeft:
        // holder may be empty, and must be tested before its fields are read; without it the
        // sentence says that the lock does not tell who took it.
        if (f.holder) {
            return "a trava " + f.file + " existe: tomada pelo processo " + num(f.holder->pid) + " no computador "
                + escapedForTerminal(f.holder->host) + " em " + dataHora(f.holder->since)
                + " (uma alteração em andamento, ou deixada por uma cópia que parou)";
        }
        return "a trava " + f.file + " existe, sem dizer quem a tomou";
    }
    return "falha desconhecida";
}

std::string descreveMudanca(const RepairChange& m)
{
    // Built like descreveFalha(), but in the past tense: the sentences tell of changes already
    // made, so a kind added to RepairKind needs its own here.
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
            + " entradas; o antigo estava " + motivo(m.reason) + ")";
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
            + " entradas; a antiga estava " + motivo(m.reason) + ")";
    case RepairKind::LostSlotGivenBack:
        // Counted as in descreveFalha(): slot 7 with count 2 reads "7 a 8", and a single slot gets
        // the singular sentence.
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

std::string descreveDono(const LockHolderReport& dono)
{
    std::string quem = "outra cópia do programa";
    // From the most to the least that is known: a copy running here is named by its process, a
    // known one by computer and process, and otherwise the general phrase stands alone. The time
    // follows in all three cases.
    if (dono.runningHere) {
        quem += ", em execução neste computador (processo " + num(dono.pid) + ")";
    } else if (dono.known) {
        quem += ", no computador " + dono.host + " (processo " + num(dono.pid) + ")";
    }
    return "a agenda está sendo alterada por " + quem + " desde " + dataHora(dono.since);
}

std::string descreveErro(const EInOutError& erro)
{
    // The pointer form of the cast gives null for another kind of error, which then falls to the
    // general sentence. It works because erro is a reference: a copy made as a plain EInOutError
    // would have lost the derived type and its client().
    if (const auto* inseguro = dynamic_cast<const EUnsafeShareClient*>(&erro)) {
        return "a agenda está num compartilhamento montado com " + inseguro->client()
            + ", que não garante que só uma cópia do programa altere a agenda de cada vez: aqui ela pode ser lida "
              "(check, backup, export), mas não alterada; monte o compartilhamento com o cliente do sistema (mount "
              "-t cifs ou mount -t nfs); nada foi mudado";
    }
    return std::string("erro de entrada e saída: ") + erro.what();
}
