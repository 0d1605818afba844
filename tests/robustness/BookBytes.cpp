/*
 * Reads single slots and entry lists straight from a book's files, and drives changes through the
 * book or a fake window, so a test can compare both sides. A test takes the live records first,
 * makes its change, then asks which of those slots differ. Sizes and bytes are read from disk at
 * every call, with nothing cached between calls. Expected contents are kept as sorted pairs, so
 * two lists compare with a plain ==.
 */
#include "BookBytes.h"

#include "Agenda.h"
#include "BookFormat.h"
#include "FakeWindow.h"
#include "Mensagens.h"
#include "PatientWaiter.h"

#include "WriterLock.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace robustness {

namespace fs = std::filesystem;

// Division drops a trailing partial record: 1124 bytes give 2 slots. A missing file counts as 0,
// which puts every slot outside.
std::int64_t dataSlots(const fs::path& dir)
{
    std::error_code error;
    auto size = fs::file_size(dir / "ZORVA.MDF", error);
    return error ? 0 : static_cast<std::int64_t>(size / 512);
}

std::vector<unsigned char> slotBytes(const fs::path& dir, std::int64_t slot)
{
    if (slot < 0 || slot >= dataSlots(dir)) {
        return {};
    }
    int fd = ::open((dir / "ZORVA.MDF").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::vector<unsigned char> bytes(512);
    // The cast comes before the multiplication, so slot 4194305 gives offset 2147484160, past what
    // 32 signed bits hold.
    ssize_t got = ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(slot) * 512);
    ::close(fd);
    if (got != 512) {
        bytes.clear();
    }
    return bytes;
}

std::vector<std::int32_t> entriesOf(const fs::path& file)
{
    return bookformat::entries(bookformat::readFile(file));
}

// An index of 0, 2, 2, 9 over five slots yields 0 and 2: the repeat is read once and 9 is outside.
std::map<std::int32_t, std::vector<unsigned char>> liveRecords(const fs::path& dir)
{
    std::map<std::int32_t, std::vector<unsigned char>> live;
    const std::int64_t slots = dataSlots(dir);
    for (std::int32_t slot : entriesOf(dir / "ZORVA.MDI")) {
        if (slot >= 0 && slot < slots && !live.count(slot)) {
            live[slot] = slotBytes(dir, slot);
        }
    }
    return live;
}

std::vector<std::int32_t> overwritten(const fs::path& dir,
    const std::map<std::int32_t, std::vector<unsigned char>>& before, const std::vector<std::int32_t>& allowed)
{
    std::vector<std::int32_t> changed;
    for (const auto& [slot, bytes] : before) {
        if (std::find(allowed.begin(), allowed.end(), slot) != allowed.end()) {
            continue;
        }
        // A slot cut off the file since then reads as empty, so it counts as changed too.
        if (slotBytes(dir, slot) != bytes) {
            changed.push_back(slot);
        }
    }
    return changed;
}

// Pairs names and phones by position, so phones must be at least as long as names.
Entries entriesOf(const BookReport& report)
{
    Entries entries;
    for (std::size_t i = 0; i < report.names.size(); ++i) {
        entries.emplace_back(report.names[i], report.phones[i]);
    }
    return sorted(entries);
}

Entries sorted(Entries entries)
{
    std::sort(entries.begin(), entries.end());
    return entries;
}

Entries with(Entries entries, const std::string& nome, const std::string& fone)
{
    entries.emplace_back(nome, fone);
    return sorted(entries);
}

// Drops every entry of that name; the rest keep their order, so no new sort is needed.
Entries without(Entries entries, const std::string& nome)
{
    entries.erase(
        std::remove_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == nome; }), entries.end());
    return entries;
}

void writeSmallBook(BookFixture& book, bool withFreeSlots)
{
    if (withFreeSlots) {
        // The index 1, 3, 4 names Bruno, Daniel and Fabio, the same entries as the book without
        // free slots.
        book.write({ { "Ana", "tel Ana" }, { "Bruno", "tel Bruno" }, { "Carla", "tel Carla" },
                       { "Daniel", "tel Daniel" }, { "Fabio", "tel Fabio" } },
            { 1, 3, 4 }, { 2, 0 });
    } else {
        book.writeNames({ "Bruno", "Daniel", "Fabio" });
    }
}

const Entries& smallBookEntries()
{
    static const Entries entries = { { "Bruno", "tel Bruno" }, { "Daniel", "tel Daniel" }, { "Fabio", "tel Fabio" } };
    return entries;
}

void changeBook(const fs::path& dir, const std::function<void(Book&)>& change)
{
    PatientWaiter waiter;
    const std::string directory = dir.string() + "/";
    // Declared outside the call below, the lock outlives the whole change, also when it throws.
    auto lock = WriterLock::acquire(directory, waiter);
    if (!lock) {
        throw std::runtime_error("another copy holds the lock");
    }
    Book::change(directory, *lock, change);
}

AddResult addToBook(const fs::path& dir, const std::string& nome, const std::string& fone)
{
    TRegistro record;
    record.setNome(nome);
    record.setFone(fone);
    AddResult result;
    changeBook(dir, [&](Book& book) { result = book.add(record); });
    return result;
}

namespace {

// Errors come first, then box texts, whatever order they appeared in.
std::vector<std::string> told(const FakeWindow& window)
{
    std::vector<std::string> messages = window.errors;
    for (const MessageBoxShown& box : window.boxes) {
        messages.push_back(box.texto);
    }
    return messages;
}

} // namespace

std::vector<std::string> addThroughWindow(const BookFixture& book, const std::string& nome, const std::string& fone)
{
    FakeWindow window(book.executable());
    TAgenda agenda(window);
    agenda.FormCreate();
    window.errors.clear();
    window.boxes.clear();
    window.type(nome, fone);
    agenda.buttonAdicionaClick();
    return told(window);
}

std::vector<std::string> deleteThroughWindow(const BookFixture& book, const std::string& nome)
{
    FakeWindow window(book.executable());
    TAgenda agenda(window);
    agenda.FormCreate();
    window.errors.clear();
    window.boxes.clear();
    window.type(nome);
    agenda.buttonProcuraClick();
    // Stops before the Delete if Search landed on another entry, which would otherwise be the one
    // deleted.
    if (window.nome != nome) {
        return { "the Search showed " + window.nome };
    }
    window.boxes.clear();
    // Queued before the click, because the handler asks its question during it.
    window.answers.push_back(Mb::IdYes);
    agenda.buttonExcluiClick();
    // The question that asks for the Delete is no message.
    std::erase_if(window.boxes, [](const MessageBoxShown& box) { return box.titulo == Mensagem::TituloExclusao; });
    return told(window);
}

void makeLockStale(const fs::path& dir)
{
    // Starts from this process's own holder and alters only the boot id, so the other fields still
    // match this host.
    LockHolder holder = LockHolder::self();
    holder.bootId = "a boot before the power cut";
    std::ofstream out(dir / WriterLock::FileName, std::ios::binary | std::ios::trunc);
    out << holder.toText();
    if (!out) {
        throw std::runtime_error("cannot rewrite the lock file");
    }
}

} // namespace robustness
