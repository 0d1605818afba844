// The states a change killed after any of its steps leaves, ours and those of
// a copy that follows the original rules (parts_peer), on books with and
// without free slots, for entries at the start, in the middle and at the
// end. From each state, our next Add, our next Delete and our repair must
// keep every entry acknowledged before (the one cut short may be there,
// whole, or not at all), never name a slot twice, never bring back a
// finished Delete, and leave a sound book that the peer can still change
// without ever finding a file missing.
//
// Each row is named by the state it leaves: the files changed, missing or
// left over, and what the check finds there.

#include "BookBytes.h"
#include "BookCheck.h"
#include "BookChecker.h"
#include "BookFixture.h"
#include "BookRepair.h"
#include "PeerProcess.h"
#include "PowerCutFileSystem.h"
#include "TRegistro.h"
#include "WriterLock.h"

#include "Book.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using robustness::Entries;
using robustness::entriesOf;
using robustness::sorted;

using Disk = PowerCutFileSystem::Disk;

std::string dirOf(const BookFixture& book)
{
    return book.dir().string() + "/";
}

Disk snapshot(const fs::path& dir)
{
    Disk disk;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            disk[entry.path().filename().string()] = bytes.str();
        }
    }
    return disk;
}

class NoQuestions : public LockWaiter {
public:
    void waitingBegins() override { }
    void waitingEnds() override { }
    void letEventsRun() override { }
    LockAnswer askWhetherToRelease(const LockHolderReport&) override { return LockAnswer::Wait; }
};

// A lock that says nothing of its holder (the peer's) is broken once it has
// stood unchanged this long; ours, made stale, at once.
LockTiming quickBreak()
{
    LockTiming timing;
    timing.pollInterval = std::chrono::milliseconds(2);
    timing.staleAge = std::chrono::milliseconds(40);
    timing.askAfter = std::chrono::hours(1);
    return timing;
}

std::unique_ptr<WriterLock> takeLock(const BookFixture& book)
{
    NoQuestions waiter;
    auto lock = WriterLock::acquire(dirOf(book), waiter, quickBreak());
    if (!lock) {
        throw std::runtime_error("no lock");
    }
    return lock;
}

// Our Add, as every front end makes it: refused when the name is there.
void ourAdd(const BookFixture& book, const std::string& nome, const std::string& fone)
{
    auto lock = takeLock(book);
    Book::change(dirOf(book), *lock, [&](Book& b) {
        TRegistro record;
        record.setNome(nome);
        record.setFone(fone);
        if (b.add(record).outcome == AddResult::Outcome::Duplicate) {
            throw std::runtime_error(nome + " is there already");
        }
    });
}

void ourDelete(const BookFixture& book, const std::string& nome)
{
    auto lock = takeLock(book);
    Book::change(dirOf(book), *lock, [&](Book& b) {
        if (b.remove(nome).outcome == RemoveResult::Outcome::NotFound) {
            throw std::runtime_error(nome + " is not there");
        }
    });
}

void ourRepair(const BookFixture& book)
{
    auto lock = takeLock(book);
    repairBook(dirOf(book), *lock);
}

struct BookKind {
    const char* name;
    Entries entries; // what the book holds
    std::vector<std::string> deleted; // names whose Delete finished
    std::function<void(BookFixture&)> make;
};

Entries three()
{
    return robustness::smallBookEntries(); // Bruno, Daniel, Fabio
}

const std::vector<BookKind>& bookKinds()
{
    static const std::vector<BookKind> kinds = {
        { "no free slots", three(), {}, [](BookFixture& b) { robustness::writeSmallBook(b, false); } },
        // Ana and Carla deleted by our copies: slots 2 and 0 free, cleared.
        { "free slots", three(), { "Ana", "Carla" },
            [](BookFixture& b) {
                b.write({ { "Ana", "tel Ana" }, { "Bruno", "tel Bruno" }, { "Carla", "tel Carla" },
                            { "Daniel", "tel Daniel" }, { "Fabio", "tel Fabio" } },
                    { 0, 1, 2, 3, 4 });
                ourDelete(b, "Carla");
                ourDelete(b, "Ana");
            } },
    };
    return kinds;
}

struct Change {
    std::string command; // "add" or "delete"
    std::string nome;
};

const std::vector<Change>& changes()
{
    static const std::vector<Change> list = {
        { "add", "Aldo" }, // first
        { "add", "Carlos" }, // middle
        { "add", "Zeca" }, // last
        { "delete", "Bruno" },
        { "delete", "Daniel" },
        { "delete", "Fabio" },
    };
    return list;
}

std::string phoneOf(const std::string& nome)
{
    return "tel " + nome;
}

// The state in words: which files changed, went missing or were left, and
// the faults the check finds.
std::string describe(const BookFixture& book, const Disk& before)
{
    const Disk now = snapshot(book.dir());
    std::vector<std::string> parts;
    for (const char* name : { "ZORVA.MDF", "ZORVA.MDI", "ZORVA.MEI", "TEMP.TMP", "NOREC.REC" }) {
        const auto was = before.find(name);
        const auto is = now.find(name);
        if (is == now.end()) {
            if (was != before.end()) {
                parts.push_back(std::string(name) + " missing");
            }
        } else if (was == before.end()) {
            parts.push_back(std::string(name) + " left (" + std::to_string(is->second.size()) + " bytes)");
        } else if (was->second != is->second) {
            parts.push_back(std::string(name) + " changed");
        }
    }
    std::set<std::string> faults;
    try {
        for (const BookFault& fault : checkBookStructure(dirOf(book)).faults) {
            switch (fault.kind) {
            case BookFaultKind::IndexOutside:
                faults.insert("index names a slot past the data file");
                break;
            case BookFaultKind::IndexUnwritten:
                faults.insert("index names a cleared record");
                break;
            case BookFaultKind::SlotLost:
                faults.insert("a slot in neither file");
                break;
            case BookFaultKind::SlotTwiceInIndex:
            case BookFaultKind::SlotLiveAndFree:
                faults.insert("a slot named twice");
                break;
            case BookFaultKind::IndexOutOfOrder:
                faults.insert("index out of order");
                break;
            default:
                break;
            }
        }
    } catch (const std::exception& error) {
        faults.insert(std::string("check fails: ") + error.what());
    }
    parts.insert(parts.end(), faults.begin(), faults.end());
    if (parts.empty()) {
        return "unchanged";
    }
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : "; ") + part;
    }
    return text;
}

struct Expected {
    Entries finished; // acknowledged before the change cut short, all kept
    std::pair<std::string, std::string> interrupted; // present whole, or absent
    std::vector<std::string> deleted; // never back
};

// The book after our step: sound, every finished entry there, the one cut
// short there whole or not at all, no finished Delete undone.
void expectKept(const BookFixture& book, const Expected& expected, const Entries& added, const Entries& removed)
{
    const BookReport report = checkBook(book.dir(), true);
    EXPECT_TRUE(report.sound()) << report.describe();
    EXPECT_EQ(report.leakedSlots, std::vector<std::int32_t> {});
    Entries held = entriesOf(report);
    Entries want = expected.finished;
    for (const auto& entry : added) {
        want.push_back(entry);
    }
    for (const auto& entry : removed) {
        want.erase(std::remove(want.begin(), want.end(), entry), want.end());
    }
    Entries withInterrupted = want;
    withInterrupted.push_back(expected.interrupted);
    const bool without = held == sorted(want);
    const bool with = held == sorted(withInterrupted);
    EXPECT_TRUE(without || with) << "held: " << report.describe();
    for (const std::string& nome : expected.deleted) {
        for (const auto& [name, phone] : held) {
            EXPECT_NE(name, nome) << "a finished Delete was undone";
        }
    }
}

// The peer, a copy of the original rules, changes the book after ours.
void expectPeerCanChange(const BookFixture& book)
{
    const std::string dir = dirOf(book);
    const PeerRun add = runPeer({ "--missing-exits", "--lock-wait", "10", dir, "add", "Olga", "tel Olga" });
    EXPECT_EQ(add.exitCode, 0) << add.errors;
    const PeerRun remove = runPeer({ "--missing-exits", "--lock-wait", "10", dir, "delete", "Olga" });
    EXPECT_EQ(remove.exitCode, 0) << remove.errors;
    const BookReport report = checkBook(book.dir(), true);
    EXPECT_TRUE(report.sound()) << report.describe();
}

// From one killed state: our Add, our Delete and our repair, each from the
// state itself, and the peer after each.
void expectRecovered(BookFixture& book, const Disk& killed, const Expected& expected)
{
    // A Delete of a finished entry other than the one cut short.
    std::pair<std::string, std::string> other;
    for (const auto& entry : expected.finished) {
        if (entry.first != expected.interrupted.first) {
            other = entry;
            break;
        }
    }
    const std::pair<std::string, std::string> nilo { "Nilo", "tel Nilo" };
    struct Step {
        const char* name;
        std::function<void()> run;
        Entries added;
        Entries removed;
    };
    const Step steps[] = {
        { "our next Add", [&] { ourAdd(book, nilo.first, nilo.second); }, { nilo }, {} },
        { "our next Delete", [&] { ourDelete(book, other.first); }, {}, { other } },
        { "our repair", [&] { ourRepair(book); }, {}, {} },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        PowerCutFileSystem::lay(book.dir(), killed);
        try {
            step.run();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "failed: " << error.what();
            continue;
        }
        expectKept(book, expected, step.added, step.removed);
        expectPeerCanChange(book);
        expectKept(book, expected, step.added, step.removed);
    }
}

Expected expectedOf(const BookKind& kind, const Change& change)
{
    Expected expected;
    expected.deleted = kind.deleted;
    expected.finished = kind.entries;
    expected.interrupted = { change.nome, phoneOf(change.nome) };
    if (change.command == "delete") {
        expected.finished.erase(std::remove(expected.finished.begin(), expected.finished.end(), expected.interrupted),
            expected.finished.end());
    }
    return expected;
}

struct Row {
    std::string stopped; // the step, as the peer names it, or our system call
    std::string state;
};

void printTable(const std::string& title, const std::vector<Row>& rows)
{
    std::printf("%s\n", title.c_str());
    for (const Row& row : rows) {
        std::printf("  %-22s %s\n", row.stopped.c_str(), row.state.c_str());
    }
}

TEST(KilledStates, EveryStepOfThePeerLeavesABookOurChangesAndRepairKeep)
{
    std::size_t states = 0;
    for (const BookKind& kind : bookKinds()) {
        for (const Change& change : changes()) {
            std::vector<Row> rows;
            for (const std::string& step : peerSteps(change.command)) {
                BookFixture book;
                kind.make(book);
                const Disk before = snapshot(book.dir());
                std::vector<std::string> args { "--stop-after", step, dirOf(book), change.command, change.nome };
                if (change.command == "add") {
                    args.push_back(phoneOf(change.nome));
                }
                const PeerRun run = runPeer(args);
                ASSERT_EQ(run.exitCode, 0) << run.errors;
                if (!run.stopped()) {
                    continue; // not a step of this path
                }
                const std::string state = describe(book, before);
                rows.push_back({ step, state });
                SCOPED_TRACE(std::string(kind.name) + ", peer " + change.command + " " + change.nome
                    + ", stopped after " + step + ": " + state);
                expectRecovered(book, snapshot(book.dir()), expectedOf(kind, change));
                ++states;
                if (::testing::Test::HasFailure()) {
                    printTable(std::string(kind.name) + ", peer " + change.command + " " + change.nome, rows);
                    return;
                }
            }
            printTable(std::string(kind.name) + ", peer " + change.command + " " + change.nome, rows);
        }
    }
    EXPECT_GT(states, 0u);
}

// Ours, stopped before each system call of its change: a kill, so what was
// done stays done (the power cuts of PowerCutTest ask more of the disk).
TEST(KilledStates, EverySystemCallOfOursLeavesABookOurChangesAndThePeerKeep)
{
    std::size_t states = 0;
    for (const BookKind& kind : bookKinds()) {
        for (const Change& change : changes()) {
            std::vector<Row> rows;
            std::size_t total = 0;
            for (std::size_t cut = 1; total == 0 || cut <= total; ++cut) {
                BookFixture book;
                kind.make(book);
                const Disk before = snapshot(book.dir());
                PowerCutFileSystem power(book.dir());
                {
                    ScopedFileSystem installed(power);
                    power.cutAt = total == 0 ? 0 : cut;
                    try {
                        if (change.command == "add") {
                            ourAdd(book, change.nome, phoneOf(change.nome));
                        } else {
                            ourDelete(book, change.nome);
                        }
                    } catch (const std::exception&) {
                        // the cut
                    }
                }
                if (total == 0) {
                    total = power.operations();
                    ASSERT_GT(total, 0u);
                    cut = 0;
                    continue;
                }
                if (book.exists("NOREC.REC")) {
                    robustness::makeLockStale(book.dir());
                }
                const std::string state = describe(book, before);
                rows.push_back({ "call " + std::to_string(cut) + " of " + std::to_string(total), state });
                SCOPED_TRACE(std::string(kind.name) + ", our " + change.command + " " + change.nome
                    + ", stopped before call " + std::to_string(cut) + ": " + state);
                expectRecovered(book, snapshot(book.dir()), expectedOf(kind, change));
                ++states;
                if (::testing::Test::HasFailure()) {
                    printTable(std::string(kind.name) + ", our " + change.command + " " + change.nome, rows);
                    return;
                }
            }
            printTable(std::string(kind.name) + ", our " + change.command + " " + change.nome, rows);
        }
    }
    EXPECT_GT(states, 0u);
}

} // namespace
