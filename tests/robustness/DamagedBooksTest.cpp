// Damaged books: every command on books whose files are cut short, point
// outside the data file, are out of order, name a slot twice, or are huge and
// sparse. Each command either works or shows an error box; none crashes,
// hangs, or overwrites the bytes of a record the book held live.

#include "Agenda.h"
#include "BookBytes.h"
#include "BookFixture.h"
#include "EInOutError.h"
#include "FakeWindow.h"
#include "TestFileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;
using robustness::entriesOf;
using robustness::liveRecords;
using robustness::overwritten;

namespace {

const std::vector<FixtureRecord> Five
    = { { "Ana", "111" }, { "Bruno", "222" }, { "Carla", "333" }, { "Daniel", "444" }, { "Elisa", "555" } };

using Bytes = std::vector<unsigned char>;

Bytes dataOf(const std::vector<FixtureRecord>& records)
{
    Bytes data;
    for (const FixtureRecord& record : records) {
        auto bytes = BookFixture::recordBytes(record);
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    return data;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes ints(const std::vector<std::int32_t>& values)
{
    return BookFixture::intBytes(values);
}

void writeBook(const BookFixture& book, const Bytes& data, const Bytes& index, const Bytes& freeSlots)
{
    book.writeBytes("ZORVA.MDF", data);
    book.writeBytes("ZORVA.MDI", index);
    book.writeBytes("ZORVA.MEI", freeSlots);
}

// A data file of more than 2 GB, nearly all hole: the records lie past byte
// 2^31, at record numbers above 4,194,304.
constexpr std::int32_t FarSlot = 4194304 + 1;

void writeSparseBook(const BookFixture& book, bool withFreeSlot)
{
    book.writeBytes("ZORVA.MDF", {});
    int fd = ::open(book.file("ZORVA.MDF").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::int64_t slots = FarSlot + 8;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(slots) * 512), 0);
    std::vector<std::int32_t> index;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::int32_t slot = FarSlot + 2 * static_cast<std::int32_t>(i);
        auto bytes = BookFixture::recordBytes(Five[i]);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(slot) * 512), 512);
        index.push_back(slot);
    }
    ::close(fd);
    book.writeBytes("ZORVA.MDI", ints(index));
    book.writeBytes("ZORVA.MEI", withFreeSlot ? ints({ FarSlot + 1 }) : Bytes {});
}

struct DamagedBook {
    const char* name;
    std::function<void(const BookFixture&)> make;
};

const std::vector<DamagedBook>& damagedBooks()
{
    static const std::vector<DamagedBook> books = {
        { "partial record at the end of the data file",
            [](const BookFixture& b) {
                writeBook(b, dataOf(Five) + Bytes(100, 0x5A), ints({ 0, 1, 2, 3, 4 }), {});
            } },
        { "partial entry at the end of the index",
            [](const BookFixture& b) {
                writeBook(b, dataOf(Five), ints({ 0, 1, 2, 3, 4 }) + Bytes { 0x01, 0x00 }, {});
            } },
        { "partial entry at the end of the free-slot file",
            [](const BookFixture& b) {
                auto six = Five;
                six.push_back({ "Xavier", "666" });
                writeBook(b, dataOf(six), ints({ 0, 1, 2, 3, 4 }), ints({ 5 }) + Bytes { 0x02, 0x00, 0x00 });
            } },
        { "partial entries at the end of all three files",
            [](const BookFixture& b) {
                writeBook(
                    b, dataOf(Five) + Bytes(511, 0x41), ints({ 0, 1, 2, 3, 4 }) + Bytes { 0x07 }, Bytes { 0x03, 0x00 });
            } },
        { "index entry past the data file, in the middle",
            [](const BookFixture& b) {
                writeBook(b, dataOf(Five), ints({ 0, 1, 9, 3, 4 }), {});
            } },
        { "index entry past the data file, at the end",
            [](const BookFixture& b) {
                writeBook(b, dataOf(Five), ints({ 0, 1, 2, 3, 4, 5 }), {});
            } },
        { "index entry past byte 2^31 of a small data file",
            [](const BookFixture& b) {
                writeBook(b, dataOf(Five), ints({ 0, 1, 2, 3, 4, INT32_MAX }), {});
            } },
        { "negative index entry",
            [](const BookFixture& b) {
                writeBook(b, dataOf(Five), ints({ 0, 1, -1, 3, 4 }), {});
            } },
        { "most negative index entry first",
            [](const BookFixture& b) {
                writeBook(b, dataOf(Five), ints({ INT32_MIN, 0, 1, 2, 3, 4 }), {});
            } },
        { "index out of order",
            [](const BookFixture& b) {
                writeBook(b, dataOf(Five), ints({ 3, 1, 4, 0, 2 }), {});
            } },
        { "slot twice in the index",
            [](const BookFixture& b) {
                writeBook(b, dataOf(Five), ints({ 0, 1, 2, 2, 3, 4 }), {});
            } },
        { "slot twice in the index, apart",
            [](const BookFixture& b) {
                writeBook(b, dataOf(Five), ints({ 0, 1, 2, 3, 4, 1 }), {});
            } },
        { "slot both live and free",
            [](const BookFixture& b) {
                writeBook(b, dataOf(Five), ints({ 0, 1, 2, 3, 4 }), ints({ 2 }));
            } },
        { "every live slot also free",
            [](const BookFixture& b) {
                writeBook(b, dataOf(Five), ints({ 0, 1, 2, 3, 4 }), ints({ 4, 3, 2, 1, 0 }));
            } },
        { "slot both live and free in an index out of order",
            [](const BookFixture& b) {
                writeBook(b, dataOf(Five), ints({ 3, 1, 4, 0, 2 }), ints({ 2 }));
            } },
        { "free-slot file longer than the data file",
            [](const BookFixture& b) {
                std::vector<std::int32_t> free;
                for (std::int32_t slot = 0; slot < 40; ++slot) {
                    free.push_back(slot);
                }
                writeBook(b, dataOf(Five), ints({ 0, 1, 2, 3, 4 }), ints(free));
            } },
        { "free slot past the data file",
            [](const BookFixture& b) {
                writeBook(b, dataOf(Five), ints({ 0, 1, 2, 3, 4 }), ints({ 5, INT32_MAX }));
            } },
        { "negative free slot",
            [](const BookFixture& b) {
                writeBook(b, dataOf(Five), ints({ 0, 1, 2, 3, 4 }), ints({ -1, INT32_MIN }));
            } },
        { "empty data file with a non-empty index",
            [](const BookFixture& b) {
                writeBook(b, {}, ints({ 0, 1, 2 }), {});
            } },
        { "empty data file with non-empty index and free-slot file",
            [](const BookFixture& b) {
                writeBook(b, {}, ints({ 0, 1 }), ints({ 2, 0 }));
            } },
        { "sparse data file of 2 GB with a free slot past byte 2^31",
            [](const BookFixture& b) { writeSparseBook(b, true); } },
        { "sparse data file of 2 GB, new slots past byte 2^31",
            [](const BookFixture& b) { writeSparseBook(b, false); } },
    };
    return books;
}

enum class Kind { Read, Add, Delete };

// Reads go through the window's logic; changes through the book's own
// interface, which every front end changes the book by. Each returns
// whether the user would be told of an error or a warning instead.
struct Command {
    const char* name;
    Kind kind;
    std::function<bool(TAgenda&, FakeWindow&, const BookFixture&)> run;
};

bool toldIn(const FakeWindow& w)
{
    return !w.errors.empty() || !w.boxes.empty();
}

Command search(const char* prefix)
{
    return { prefix, Kind::Read, [prefix](TAgenda& a, FakeWindow& w, const BookFixture&) {
                w.type(prefix);
                a.buttonProcuraClick();
                return toldIn(w);
            } };
}

// A change that fails raises the book's one error type; anything else
// escapes the test as a fault.
bool failed(const BookFixture& book, const std::function<bool(Book&)>& change)
{
    bool refused = false;
    try {
        robustness::changeBook(book.dir(), [&](Book& opened) { refused = change(opened); });
    } catch (const EInOutError&) {
        return true;
    }
    return refused;
}

Command add(const char* nome)
{
    return { nome, Kind::Add, [nome](TAgenda&, FakeWindow&, const BookFixture& book) {
                TRegistro record;
                record.setNome(nome);
                record.setFone("999");
                return failed(
                    book, [&](Book& opened) { return opened.add(record).outcome == AddResult::Outcome::Duplicate; });
            } };
}

const std::vector<Command>& commands()
{
    static const std::vector<Command> list = {
        { "start only", Kind::Read, [](TAgenda&, FakeWindow& w, const BookFixture&) { return toldIn(w); } },
        { "next", Kind::Read,
            [](TAgenda& a, FakeWindow& w, const BookFixture&) {
                a.buttonNextClick();
                return toldIn(w);
            } },
        { "next, next, prev", Kind::Read,
            [](TAgenda& a, FakeWindow& w, const BookFixture&) {
                a.buttonNextClick();
                a.buttonNextClick();
                a.buttonPrevClick();
                return toldIn(w);
            } },
        { "prev at the start", Kind::Read,
            [](TAgenda& a, FakeWindow& w, const BookFixture&) {
                a.buttonPrevClick();
                return toldIn(w);
            } },
        search("a"),
        search("Car"),
        search("Zz"),
        search("\xC1"),
        add("Aaron"), // sorts first
        add("Caio"), // between Bruno and Carla
        add("Zeca"), // sorts last
        { "delete the first entry", Kind::Delete,
            [](TAgenda&, FakeWindow&, const BookFixture& book) {
                return failed(book, [](Book& opened) {
                    const BookEntry first = opened.entryAt(0);
                    const ShownEntry shown { 0, first.slot, first.record.Nome() };
                    return opened.remove(shown).outcome == RemoveResult::Outcome::NotFound;
                });
            } },
    };
    return list;
}

// The index entries that name a slot inside the data file: a change drops
// one past its end, which no Add ever finished, and a Delete takes out one
// more.
std::size_t entriesInsideTheDataFile(const fs::path& dir)
{
    std::error_code missing;
    const auto bytes = fs::file_size(dir / "ZORVA.MDF", missing);
    const auto slots = missing ? std::int64_t { 0 } : static_cast<std::int64_t>(bytes / 512);
    const auto entries = entriesOf(dir / "ZORVA.MDI");
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [&](std::int32_t slot) { return slot >= 0 && slot < slots; }));
}

std::vector<std::string> indexNames(const fs::path& dir)
{
    std::vector<std::string> names;
    for (std::int32_t slot : entriesOf(dir / "ZORVA.MDI")) {
        auto bytes = robustness::slotBytes(dir, slot);
        if (!bytes.empty()) {
            names.emplace_back(bytes.begin() + 1, bytes.begin() + 1 + bytes[0]);
        }
    }
    return names;
}

// What a command must leave: the live records as they were (except the slots
// in reusable), no lock and no scratch file; and either an error or a
// warning told, or the change it was asked for.
void expectSurvived(const BookFixture& book, const Command& command, bool told,
    const std::map<std::int32_t, Bytes>& live, std::size_t entriesBefore,
    const std::vector<std::int32_t>& reusable = {})
{
    EXPECT_EQ(overwritten(book.dir(), live, reusable), std::vector<std::int32_t> {}) << "live records overwritten";
    EXPECT_FALSE(book.exists("NOREC.REC"));
    EXPECT_FALSE(book.exists("TEMP.TMP"));
    for (const char* file : { "ZORVA.MDF", "ZORVA.MDI", "ZORVA.MEI" }) {
        EXPECT_TRUE(book.exists(file)) << file;
    }
    if (command.kind == Kind::Add && !told) {
        auto names = indexNames(book.dir());
        EXPECT_NE(std::find(names.begin(), names.end(), command.name), names.end())
            << "added without a word, not there";
    }
    if (command.kind == Kind::Delete && !told) {
        EXPECT_EQ(entriesInsideTheDataFile(book.dir()) + 1, entriesBefore) << "deleted without a word, still there";
    }
}

struct DamagedBooks : ::testing::TestWithParam<std::size_t> { };

TEST_P(DamagedBooks, EveryCommandWorksOrShowsAnErrorAndKeepsTheLiveRecords)
{
    const DamagedBook& damaged = damagedBooks()[GetParam()];
    for (const Command& command : commands()) {
        SCOPED_TRACE(std::string(damaged.name) + ": " + command.name);
        BookFixture book;
        damaged.make(book);
        if (HasFatalFailure()) {
            return;
        }
        const auto live = liveRecords(book.dir());
        const auto entriesBefore = entriesInsideTheDataFile(book.dir());
        FakeWindow window(book.executable());
        TAgenda agenda(window);
        agenda.FormCreate();
        window.errors.clear();
        window.boxes.clear();
        const auto indexBefore = entriesOf(book.file("ZORVA.MDI"));
        const bool told = command.run(agenda, window, book);
        // A Delete clears the record of the slot the index no longer names.
        std::vector<std::int32_t> released;
        const auto indexAfter = entriesOf(book.file("ZORVA.MDI"));
        for (std::int32_t slot : indexBefore) {
            if (std::find(indexAfter.begin(), indexAfter.end(), slot) == indexAfter.end()) {
                released.push_back(slot);
            }
        }
        expectSurvived(book, command, told, live, entriesBefore, released);
    }
}

TEST_P(DamagedBooks, AllCommandsInARowKeepTheLiveRecordsNotDeleted)
{
    const DamagedBook& damaged = damagedBooks()[GetParam()];
    SCOPED_TRACE(damaged.name);
    BookFixture book;
    damaged.make(book);
    if (HasFatalFailure()) {
        return;
    }
    const auto live = liveRecords(book.dir());
    FakeWindow window(book.executable());
    TAgenda agenda(window);
    agenda.FormCreate();
    // A slot that Delete gave back may be reused by a later Add: those are
    // the free slots that were not free before.
    const auto freeBefore = entriesOf(book.file("ZORVA.MEI"));
    std::vector<std::int32_t> released;
    for (int round = 0; round < 2; ++round) {
        for (const Command& command : commands()) {
            SCOPED_TRACE(command.name);
            const auto entriesBefore = entriesInsideTheDataFile(book.dir());
            window.errors.clear();
            window.boxes.clear();
            const bool told = command.run(agenda, window, book);
            if (command.kind == Kind::Delete) {
                for (std::int32_t slot : entriesOf(book.file("ZORVA.MEI"))) {
                    if (std::find(freeBefore.begin(), freeBefore.end(), slot) == freeBefore.end()) {
                        released.push_back(slot);
                    }
                }
            }
            expectSurvived(book, command, told, live, entriesBefore, released);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedBooks, ::testing::Range<std::size_t>(0, damagedBooks().size()),
    [](const ::testing::TestParamInfo<std::size_t>& info) {
        std::string name;
        for (const char* c = damagedBooks()[info.param].name; *c; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name;
    });

} // namespace

// A free-slot file of many entries that cannot be reused (outside the data
// file, or live): Add drops them all and still rewrites the file only once.
// Dropping them one rewrite at a time made the time grow with the square of
// the file's size (a megabyte of garbage, 262,144 entries, would mean 262,144
// rewrites and 128 GB copied for one Add).
TEST(DamagedFreeSlots, AnAddRewritesTheFreeSlotFileOnceHoweverManyEntriesItDrops)
{
    BookFixture book;
    std::vector<std::int32_t> unusable;
    for (std::int32_t slot = 0; slot < 2000; ++slot) {
        unusable.push_back(slot % 2 == 0 ? 5 + slot : slot % 5); // outside, or live
    }
    writeBook(book, dataOf(Five), ints({ 0, 1, 2, 3, 4 }), ints(unusable));
    TestFileSystem files;
    {
        ScopedFileSystem installed(files);
        EXPECT_EQ(robustness::addToBook(book.dir(), "Zeca", "999").outcome, AddResult::Outcome::Added);
    }
    EXPECT_EQ(std::count(files.calls.begin(), files.calls.end(), "rename TEMP.TMP"), 1);
    EXPECT_EQ(book.freeSlots(), std::vector<std::int32_t> {});
    EXPECT_EQ(book.index(), (std::vector<std::int32_t> { 0, 1, 2, 3, 4, 5 }));
}
