/*
 * Words the facts that the check, the repair, the lock, the import and the error types return as
 * Portuguese sentences. Most functions switch on a kind and build one finished text from the
 * fields that kind uses, with the small helpers at the top formatting names, numbers and codes.
 * contactProblemText picks between readProblemText and refusalText, so one import problem gives
 * one sentence. Nothing is printed here and no state is kept between calls: the texts carry no
 * program name and no line end, which sayOnStderr adds for those main sends to it.
 */
#include "ToolTexts.h"

#include "ImportLimits.h"
#include "LockHolderText.h"
#include "TerminalText.h"
#include "UnsafeShareClient.h"
#include "Utf8.h"
#include "Windows1252.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace {

// A name from the book and a host from another copy's lock file, shown
// with what would act on the terminal escaped.
std::string name(const std::string& windows1252)
{
    // Converted first and escaped second, so that the escaping works on the text as it will be
    // shown, not on the book's bytes.
    return "'" + escapedForTerminal(cp1252ToUtf8(windows1252)) + "'";
}
// The one integer type here is std::int64_t: sizes, slots and positions of other integer types
// convert to it at the call, and the texts are built by plain concatenation.
std::string num(std::int64_t n)
{
    return std::to_string(n);
}
std::string hexCode(char32_t character)
{
    // Room for the longest case: "U+", the eight hex digits of a 32-bit value and the final zero
    // take 11 characters. Four digits are the least written: 0x9 gives "U+0009", while 0x1F600
    // gives "U+1F600".
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(character));
    return text;
}

std::string byteCode(char32_t byte)
{
    // Sized for a value up to 0xFF, which takes four characters and the final zero: 0xE9 gives
    // "0xE9".
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
    return text;
}

// Completes "o antigo estava" or "a antiga estava" in changeText. The reason "missing" is a fixed
// word compared exactly; another reason is shown as it came, after "ilegível".
std::string reasonText(const std::string& reason)
{
    return reason == "missing" ? "ausente" : "ilegível, " + reason;
}

} // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// kind added to BookFaultKind without a text here. A value that matches no case falls through to
// the general text at the end.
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
        // The position is that of the second entry of the pair, and the first is the one just
        // before it: position 7 is told as "6 e 7". A check that reported the first entry instead
        // would make this text name the wrong pair.
        return "nomes iguais na ordem da agenda nas entradas " + num(f.position - 1) + " e " + num(f.position)
            + " do índice: " + name(f.previousName) + " e " + name(f.name);
    case BookFaultKind::SlotTwiceInIndex:
        // The other position is written first, then the position the fault was reported at. The
        // text for a slot twice in the free list keeps the same order.
        return "o registro " + num(f.slot) + " está duas vezes no índice (entradas " + num(f.otherPosition) + " e "
            + num(f.position) + ")";
    case BookFaultKind::FreeOutside:
        return "a entrada " + num(f.position)
            + " da lista de registros livres aponta para fora do arquivo de dados (registro " + num(f.slot) + ")";
    case BookFaultKind::SlotLiveAndFree:
        // Here the two positions belong to different lists: the other position is the entry in the
        // index, and the position is the entry in the free list. Swapping them would send the
        // reader to the wrong file.
        return "o registro " + num(f.slot) + " está no índice (entrada " + num(f.otherPosition)
            + ") e na lista de registros livres (entrada " + num(f.position) + ")";
    case BookFaultKind::SlotTwiceFree:
        return "o registro " + num(f.slot) + " está duas vezes na lista de registros livres (entradas "
            + num(f.otherPosition) + " e " + num(f.position) + ")";
    case BookFaultKind::SlotLost:
        // One fault can cover a run of neighbouring slots, told by its first and last: slot 10
        // with a count of 3 gives "10 a 12". The last is slot + count - 1, because the count
        // includes the first slot.
        if (f.count > 1) {
            return "os registros " + num(f.slot) + " a " + num(f.slot + f.count - 1)
                + " não estão nem no índice nem na lista de registros livres (perdidos)";
        }
        return "o registro " + num(f.slot) + " não está nem no índice nem na lista de registros livres (perdido)";
    case BookFaultKind::ScratchLeft:
        return "o arquivo temporário " + f.file + " ficou de uma alteração interrompida";
    case BookFaultKind::LockLeft:
        // The holder may be absent, and is read only after this test; without one, the text below
        // says just that the lock exists. The host comes from the lock file, so it is escaped
        // before it goes into the sentence.
        if (f.holder) {
            return "a trava " + f.file + " existe: tomada pelo processo " + num(f.holder->pid) + " no computador "
                + escapedForTerminal(f.holder->host) + " em " + lockTimeText(f.holder->since)
                + " (uma alteração em andamento, ou deixada por uma cópia que parou)";
        }
        return "a trava " + f.file + " existe, sem dizer quem a tomou";
    }
    return "falha desconhecida";
}

// Built like faultText: each kind reads only its own fields, and a value without a case gets the
// general text after the switch.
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
        // For a sort, the count is the number of entries that moved; for the two rebuilds below,
        // it is the number of entries in the new list.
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
        // The same run of slots as in faultText's lost slots: slot 4 with a count of 2 gives "4 a
        // 5". A single slot gets a sentence in the singular.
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

// The extern declaration in ToolTexts.h gives this pointer external linkage. A const at namespace
// scope is otherwise private to its source file, and users of the header would fail to link.
const char* const LeasesGrantedText
    = "aviso: o servidor do compartilhamento concede leases aos arquivos da agenda: o compartilhamento não está "
      "configurado como o README recomenda (desligue os oplocks e os leases do Samba, ou monte o compartilhamento "
      "com a opção nolease)";

std::string leftoverKeptText(const std::string& fileName, int errnoValue)
{
    // The system's own words are the starting point and stay for errors not picked out below, such
    // as a refused permission.
    std::string why = EInOutError::fromErrno(errnoValue).what();
    // For these three errors the system's words would not tell the user what to do, so they are
    // replaced by the case of a file held open on another computer.
    if (errnoValue == ENOENT || errnoValue == ENOTDIR || errnoValue == EBUSY) {
        why = "ainda está aberto em outro computador (um computador desligado no meio de uma alteração o mantém "
              "aberto até que o servidor encerre a conexão dele)";
    } else if (errnoValue == ENOTEMPTY || errnoValue == EEXIST) {
        // POSIX lets the removal of a directory that is not empty fail with either of these two
        // values, so both are tested.
        why = "é uma pasta com arquivos dentro";
    }
    return "não foi possível remover " + escapedForTerminal(fileName)
        + ", deixado por uma alteração interrompida: " + why + "; a alteração continua";
}

// The error must arrive by reference, as main's catch passes it on: a copy made as EInOutError
// would lose the derived type, and the cast below would no longer find it.
std::string errorText(const EInOutError& error)
{
    if (const auto* unsafe = dynamic_cast<const EUnsafeShareClient*>(&error)) {
        // The sentence ends by promising that nothing was changed, so EUnsafeShareClient must be
        // thrown before a command's first write to the book.
        return "a agenda está num compartilhamento montado com " + unsafe->client()
            + ", que não garante que só uma cópia do programa altere a agenda de cada vez: aqui ela pode ser lida "
              "(check, backup, export), mas não alterada; monte o compartilhamento com o cliente do sistema (mount "
              "-t cifs ou mount -t nfs); nada foi mudado";
    }
    return std::string("erro de entrada e saída: ") + error.what();
}

std::string placeText(const SourcePlace& place)
{
    const std::string line = "linha " + num(place.line);
    return place.card == 0 ? line : "cartão " + num(place.card) + " (" + line + ")";
}

// What text.character means depends on the refusal: the raw byte when the UTF-8 is invalid, a code
// point in the other cases that use it. That is why the first is written with byteCode and the
// others with hexCode. Refusal::None gives an empty text.
std::string refusalText(const Cp1252Text& text, BookField field)
{
    const std::string subject = field == BookField::Name ? "o nome" : "o telefone";
    switch (text.refusal) {
    case Refusal::None:
        return {};
    case Refusal::InvalidUtf8:
        return subject + " tem um byte que não é UTF-8 (" + byteCode(text.character) + ") num texto em UTF-8";
    case Refusal::NotInWindows1252: {
        std::string shown;
        // The code point is encoded back to UTF-8 so the user sees the character itself; its code
        // follows, for one the terminal's font cannot draw.
        utf8::append(shown, text.character);
        return subject + " tem um caractere que a agenda não guarda: " + shown + " (" + hexCode(text.character) + ")";
    }
    case Refusal::ControlCharacter:
        return subject + " tem um caractere de controle (" + hexCode(text.character) + ")";
    case Refusal::EmptyName:
        return "o nome está vazio";
    case Refusal::TooLong:
        return subject + " tem " + num(text.length) + " bytes; a agenda guarda no máximo " + num(MaxBookTextBytes);
    }
    return {};
}

std::string readProblemText(const ReadProblem& p)
{
    switch (p.kind) {
    case ReadProblemKind::UnclosedQuote:
        return "aspas abertas na linha " + num(p.place.line) + " não se fecham";
    case ReadProblemKind::TooManyFields:
        return "a linha tem " + num(p.fields) + " campos, mais que os " + num(p.columns) + " "
            + (p.header ? "do cabeçalho" : "da primeira linha") + " (um separador fora de aspas?)";
    case ReadProblemKind::UnendedCard:
        // One side must be a std::string here: the conditional gives a plain pointer, and two
        // character pointers cannot be joined with +.
        return "o cartão não termina com END:VCARD ("
            + std::string(p.nextCard ? "outro começa na linha " : "o arquivo acaba na linha ") + num(p.endLine) + ")";
    }
    return "problema desconhecido";
}

// A problem comes either from the reader, with read set, or from the book's rules, with a refusal
// and its field. When read is set, the refusal is not looked at.
std::string contactProblemText(const ContactProblem& problem)
{
    return problem.read ? readProblemText(*problem.read) : refusalText(problem.refusal, problem.field);
}

// The line is used only for a null byte and a long line, and the count only for control
// characters; whyNotContacts leaves them unset for the kinds that do not use them.
std::string notContactsText(const NotContactsReason& why)
{
    switch (why.kind) {
    case NotContactsReason::Kind::Zip:
        return "é um arquivo compactado (ZIP), como as planilhas .xlsx e .ods: salve a planilha como CSV ou "
               "Texto Unicode";
    case NotContactsReason::Kind::NulByte:
        return "não é um arquivo de texto: tem um byte nulo na linha " + num(why.line);
    case NotContactsReason::Kind::LongLine:
        // The limit is kept in bytes and shown in KiB by integer division, so a limit that is not
        // a multiple of 1024 would be shown rounded down.
        return "a linha " + num(why.line) + " tem mais de " + num(importLimits::MaxLineBytes / 1024)
            + " KiB: não é um arquivo de contatos, ou precisa ser dividido";
    case NotContactsReason::Kind::TooManyLines:
        return "tem mais de " + num(importLimits::MaxLines) + " linhas, o que a importação lê de um arquivo: divida-o";
    case NotContactsReason::Kind::Controls:
        return "não é um arquivo de texto: tem " + num(why.count) + " caracteres de controle";
    }
    return "não é um arquivo de contatos";
}
