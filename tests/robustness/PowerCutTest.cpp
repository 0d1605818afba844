// Power cuts: an Add or a Delete on a small book, cut at every operation it
// makes. Whatever the disk kept (PowerCutFileSystem: unflushed data and
// unflushed directory changes may be lost), the book is sound and holds the
// entries of before or those of after, a change that ended is never lost,
// and the next Add works on it, giving back after the stale lock any slot the
// cut left neither live nor free.

#include "Agenda.h"
#include "BookBytes.h"
#include "BookChecker.h"
#include "BookFixture.h"
#include "FakeWindow.h"
#include "PowerCutFileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace fs = std::filesystem;

namespace {

using robustness::Entries;
using robustness::entriesOf;
using robustness::NoFlushFileSystem;
using robustness::sorted;
using robustness::writeSmallBook;

const Entries& Three = robustness::smallBookEntries();

struct Scenario {
    std::string name;
    std::function<void(BookFixture&)> make;
    // Runs before the power is watched (the window is started, the entry to
    // delete shown).
    std::function<void(TAgenda&, FakeWindow&)> prepare;
    std::function<void(TAgenda&, FakeWindow&)> command;
    Entries before;
    Entries after;
};

Scenario addScenario(const std::string& nome, bool withFreeSlots)
{
    return { "add " + nome + (withFreeSlots ? " with free slots" : ""),
        [withFreeSlots](BookFixture& book) { writeSmallBook(book, withFreeSlots); },
        [](TAgenda& agenda, FakeWindow&) { agenda.FormCreate(); },
        [nome](TAgenda& agenda, FakeWindow& window) {
            window.type(nome, "999");
            agenda.buttonAdicionaClick();
        },
        Three, robustness::with(Three, nome, "999") };
}

Scenario deleteScenario(const std::string& nome, bool withFreeSlots)
{
    return { "delete " + nome + (withFreeSlots ? " with free slots" : ""),
        [withFreeSlots](BookFixture& book) { writeSmallBook(book, withFreeSlots); },
        [nome](TAgenda& agenda, FakeWindow& window) {
            agenda.FormCreate();
            window.type(nome);
            agenda.buttonProcuraClick();
        },
        [](TAgenda& agenda, FakeWindow& window) {
            window.answers.push_back(Mb::IdYes);
            agenda.buttonExcluiClick();
        },
        Three, robustness::without(Three, nome) };
}

std::vector<Scenario> scenarios()
{
    std::vector<Scenario> list;
    for (bool withFreeSlots : { false, true }) {
        for (const char* nome : { "Aldo", "Carlos", "Zeca" }) { // first, middle, last
            list.push_back(addScenario(nome, withFreeSlots));
        }
        for (const char* nome : { "Bruno", "Daniel", "Fabio" }) {
            list.push_back(deleteScenario(nome, withFreeSlots));
        }
    }
    return list;
}

struct Figures {
    std::size_t cuts = 0;
    std::size_t disks = 0;
    std::size_t leaksWithoutLock = 0;
};

// Checks one disk the cut may have left; returns whether a slot stays lost
// because no lock was left to say that a change was cut short.
bool checkDisk(const BookFixture& book, const Scenario& scenario, bool ended)
{
    const bool lockLeft = book.exists("NOREC.REC");
    if (lockLeft) {
        robustness::makeLockStale(book.dir());
    }
    // A first start cut short while it made the files: some are missing and
    // those made hold nothing, an empty book the next start completes.
    bool unmade = false, holdsData = false;
    for (const char* file : { "ZORVA.MDF", "ZORVA.MDI", "ZORVA.MEI" }) {
        unmade = unmade || !book.exists(file);
        holdsData = holdsData || (book.exists(file) && book.size(file) > 0);
    }
    Entries held;
    if (!(unmade && !holdsData && scenario.before.empty() && !ended)) {
        BookReport report = checkBook(book.dir());
        EXPECT_TRUE(report.sound()) << report.describe();
        held = entriesOf(report);
        if (ended) {
            EXPECT_EQ(held, scenario.after) << "a change that ended was lost";
        } else {
            EXPECT_TRUE(held == scenario.before || held == scenario.after) << report.describe();
        }
    }

    NoFlushFileSystem noFlush;
    ScopedFileSystem installed(noFlush);
    FakeWindow window(book.executable());
    TAgenda agenda(window);
    agenda.FormCreate();
    window.type("Nilo", "777");
    agenda.buttonAdicionaClick();
    EXPECT_EQ(window.errors, std::vector<std::string> {});
    BookReport next = checkBook(book.dir(), true);
    EXPECT_TRUE(next.sound()) << next.describe();
    held.emplace_back("Nilo", "777");
    EXPECT_EQ(entriesOf(next), sorted(held));
    if (lockLeft) {
        EXPECT_EQ(next.leakedSlots, std::vector<std::int32_t> {}) << "recovery left slots lost";
    }
    return !lockLeft && !next.leakedSlots.empty();
}

void runScenario(const Scenario& scenario, Figures& figures)
{
    std::size_t total = 0;
    for (std::size_t cut = 1; total == 0 || cut <= total + 1; ++cut) {
        SCOPED_TRACE(scenario.name + ", power cut at operation " + std::to_string(cut));
        BookFixture book;
        scenario.make(book);
        FakeWindow window(book.executable());
        TAgenda agenda(window);
        scenario.prepare(agenda, window);
        PowerCutFileSystem power(book.dir());
        {
            ScopedFileSystem installed(power);
            power.cutAt = total == 0 ? 0 : cut;
            scenario.command(agenda, window);
        }
        if (total == 0) {
            total = power.operations(); // the count, from a run without a cut
            EXPECT_GT(total, 0u);
            EXPECT_EQ(window.errors, std::vector<std::string> {});
            cut = 0;
            continue;
        }
        const bool ended = cut > total;
        ++figures.cuts;
        for (const auto& disk : power.possibleDisks()) {
            PowerCutFileSystem::lay(book.dir(), disk);
            ++figures.disks;
            figures.leaksWithoutLock += checkDisk(book, scenario, ended) ? 1 : 0;
            if (::testing::Test::HasFailure()) {
                std::string files;
                for (const auto& [name, content] : disk) {
                    files += " " + name + "(" + std::to_string(content.size()) + ")";
                }
                ADD_FAILURE() << "the disk held:" << files;
                return;
            }
        }
    }
}

void report(const Figures& figures)
{
    std::printf("%zu power cuts, %zu disks checked, %zu left a slot lost without a lock\n", figures.cuts, figures.disks,
        figures.leaksWithoutLock);
}

TEST(PowerCut, AtEveryOperationOfAnAddOrADeleteTheBookKeepsTheOldOrTheNewEntries)
{
    Figures figures;
    for (const Scenario& scenario : scenarios()) {
        runScenario(scenario, figures);
    }
    report(figures);
}

// The first start in an empty directory makes the book, and the first Add
// fills it: a cut while the files are made must not leave a book that no
// command opens again, and once the Add ended its entry must be on the disk.
TEST(PowerCut, AtEveryOperationOfTheFirstStartAndTheFirstAdd)
{
    const Scenario first { "first start and first add", [](BookFixture&) {}, [](TAgenda&, FakeWindow&) {},
        [](TAgenda& agenda, FakeWindow& window) {
            agenda.FormCreate();
            window.type("Aldo", "999");
            agenda.buttonAdicionaClick();
        },
        {}, { { "Aldo", "999" } } };
    Figures figures;
    runScenario(first, figures);
    report(figures);
}

} // namespace
