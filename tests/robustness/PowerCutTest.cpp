// Power cuts: an Add or a Delete on a small book, cut at every operation it
// makes. Whatever the disk kept (PowerCutFileSystem: unflushed data and
// unflushed directory changes may be lost), the book is sound and holds the
// entries of before or those of after, a change that ended is never lost,
// and the next Add works on it, giving back after the stale lock any slot the
// cut left neither live nor free. After a Delete's cut, an index made again
// from the same disk does not bring the entry back once its slot is free.

#include "Agenda.h"
#include "BookBytes.h"
#include "BookChecker.h"
#include "BookFixture.h"
#include "BookRepair.h"
#include "EInOutError.h"
#include "FakeWindow.h"
#include "PatientWaiter.h"
#include "PowerCutFileSystem.h"
#include "WriterLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using robustness::Entries;
using robustness::entriesOf;
using robustness::NoFlushFileSystem;
using robustness::sorted;
using robustness::writeSmallBook;

const Entries& Three = robustness::smallBookEntries();

// The commands change the book through its own interface, as every front
// end does.
struct Scenario {
    std::string name;
    std::function<void(BookFixture&)> make;
    // Runs before the power is watched: the entry to delete, as a front end
    // shows it.
    std::function<void(BookFixture&)> prepare;
    std::function<void(BookFixture&)> command;
    Entries before;
    Entries after;
};

Scenario addScenario(const std::string& nome, bool withFreeSlots)
{
    return { "add " + nome + (withFreeSlots ? " with free slots" : ""),
        [withFreeSlots](BookFixture& book) { writeSmallBook(book, withFreeSlots); }, [](BookFixture&) {},
        [nome](BookFixture& book) { robustness::addToBook(book.dir(), nome, "999"); }, Three,
        robustness::with(Three, nome, "999") };
}

Scenario deleteScenario(const std::string& nome, bool withFreeSlots)
{
    auto shown = std::make_shared<ShownEntry>();
    return { "delete " + nome + (withFreeSlots ? " with free slots" : ""),
        [withFreeSlots](BookFixture& book) { writeSmallBook(book, withFreeSlots); },
        [nome, shown](BookFixture& book) {
            Book::read(book.dir().string() + "/", [&](Book& opened) {
                const LocatedEntry found = opened.find(nome).value();
                *shown = { found.position, found.entry.slot, found.entry.record.Nome() };
            });
        },
        [shown](
            BookFixture& book) { robustness::changeBook(book.dir(), [&](Book& opened) { opened.remove(*shown); }); },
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

// A lock left on a disk where the index or the free-slot file of before was
// already replaced says whose it was: whoever finds it after the restart
// breaks it at once, rather than wait for it as for another machine's. (Made
// and not yet written into, it may be empty; nothing of the book has changed
// then.)
void checkLockSaysWhose(const PowerCutFileSystem::Disk& disk, const PowerCutFileSystem::Disk& before)
{
    const auto lock = disk.find("NOREC.REC");
    if (lock == disk.end()) {
        return;
    }
    const auto changed = [&](const std::string& name) {
        const auto now = disk.find(name), then = before.find(name);
        return then != before.end() && (now == disk.end() || now->second != then->second);
    };
    if (changed("ZORVA.MDI") || changed("ZORVA.MEI")) {
        const std::optional<LockHolder> holder = LockHolder::fromText(lock->second);
        EXPECT_TRUE(holder && holder->pid == ::getpid()) << "a lock left that does not say whose it was";
    }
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
    EXPECT_NO_THROW(EXPECT_EQ(robustness::addToBook(book.dir(), "Nilo", "777").outcome, AddResult::Outcome::Added));
    BookReport next = checkBook(book.dir(), true);
    EXPECT_TRUE(next.sound()) << next.describe();
    held.emplace_back("Nilo", "777");
    EXPECT_EQ(entriesOf(next), sorted(held));
    if (lockLeft) {
        EXPECT_EQ(next.leakedSlots, std::vector<std::int32_t> {}) << "recovery left slots lost";
    }
    return !lockLeft && !next.leakedSlots.empty();
}

// A disk a Delete's cut left, with its index lost: the repair makes the
// index again from the data file (and what else the disk kept), and it too
// holds the entries of before or those of after, and those of after once the
// Delete ended. A Delete whose slot the disk keeps among the free slots never
// comes back, whether or not the disk kept its record cleared: that slot
// would be live and free at once, and the next Add would overwrite the entry.
void checkIndexMadeAgain(
    const PowerCutFileSystem::Disk& disk, const Scenario& scenario, bool ended, std::size_t freeBytesBefore)
{
    const bool deletion = scenario.after.size() < scenario.before.size();
    if (!deletion || !disk.contains("ZORVA.MDF") || !disk.contains("ZORVA.MDI")) {
        return;
    }
    SCOPED_TRACE("its index lost");
    BookFixture book;
    PowerCutFileSystem::Disk withoutIndex = disk;
    withoutIndex.erase("ZORVA.MDI");
    PowerCutFileSystem::lay(book.dir(), withoutIndex);
    if (book.exists("NOREC.REC")) {
        robustness::makeLockStale(book.dir());
    }
    PatientWaiter waiter;
    auto lock = WriterLock::acquire(book.dir().string() + "/", waiter);
    ASSERT_TRUE(lock);
    EXPECT_NO_THROW(repairBook(book.dir().string() + "/", *lock));
    lock.reset();
    BookReport report = checkBook(book.dir());
    EXPECT_TRUE(report.sound()) << report.describe();
    const Entries held = entriesOf(report);
    const auto freeFile = disk.find("ZORVA.MEI");
    const bool slotFreed = freeFile != disk.end() && freeFile->second.size() > freeBytesBefore;
    if (ended || slotFreed) {
        EXPECT_EQ(held, scenario.after) << "an index made again undid a change that ended or freed its slot";
    } else {
        EXPECT_TRUE(held == scenario.before || held == scenario.after) << report.describe();
    }
}

void runScenario(const Scenario& scenario, Figures& figures)
{
    std::size_t total = 0;
    for (std::size_t cut = 1; total == 0 || cut <= total + 1; ++cut) {
        SCOPED_TRACE(scenario.name + ", power cut at operation " + std::to_string(cut));
        BookFixture book;
        scenario.make(book);
        scenario.prepare(book);
        const std::size_t freeBytesBefore = book.exists("ZORVA.MEI") ? book.size("ZORVA.MEI") : 0;
        PowerCutFileSystem power(book.dir());
        const std::vector<PowerCutFileSystem::Disk> before = power.possibleDisks();
        bool failed = false;
        {
            ScopedFileSystem installed(power);
            power.cutAt = total == 0 ? 0 : cut;
            try {
                scenario.command(book);
            } catch (const EInOutError&) {
                failed = true; // the power went: every call fails from there on
            }
        }
        if (total == 0) {
            total = power.operations(); // the count, from a run without a cut
            EXPECT_GT(total, 0u);
            EXPECT_FALSE(failed);
            cut = 0;
            continue;
        }
        const bool ended = cut > total;
        ++figures.cuts;
        for (const auto& disk : power.possibleDisks()) {
            checkIndexMadeAgain(disk, scenario, ended, freeBytesBefore);
            checkLockSaysWhose(disk, before.front());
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
    const Scenario first { "first start and first add", [](BookFixture&) {}, [](BookFixture&) {},
        [](BookFixture& book) {
            FakeWindow window(book.executable());
            TAgenda agenda(window);
            agenda.FormCreate(); // the window's start makes the files
            robustness::addToBook(book.dir(), "Aldo", "999");
        },
        {}, { { "Aldo", "999" } } };
    Figures figures;
    runScenario(first, figures);
    report(figures);
}

} // namespace
