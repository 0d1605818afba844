// Writers as scripts run them: several at once on one local directory, each
// change one short-lived `zorva-book import` process, round after round, so
// that each new lock file takes the inode of the one before it and a copy
// that waits sees holder after holder come and go. Afterwards the book
// holds every contact whose import said it was done, nothing else, and is
// sound; no import failed or crashed (they wait for the lock as long as
// they need). The same again with writers of the original design beside
// ours (parts_peer), one process per change, and a reader of that design
// opening the three files all through the run.

#include "BookChecker.h"
#include "BookFixture.h"
#include "DriverProcess.h"
#include "PeerWriters.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace {

constexpr int Writers = 12;
constexpr int Rounds = 150;

std::string contactName(int writer, int round)
{
    return "Escritor " + std::to_string(writer) + "-" + std::to_string(round);
}

// One writer: a shell that runs its imports one after another and says, for
// each, the contact's file and the tool's exit status.
std::vector<std::string> writerScript(
    const std::filesystem::path& dir, const std::filesystem::path& files, int writer, int rounds = Rounds)
{
    std::ostringstream script;
    script << "for i in $(seq 0 " << rounds - 1 << "); do\n"
           << "  f=\"" << files.string() << "/w" << writer << "-$i.csv\"\n"
           << "  \"" << ZORVA_BOOK_PATH << "\" import \"" << dir.string() << "\" \"$f\" --wait 120 >\"$f.out\" 2>&1\n"
           << "  echo \"done $i $?\"\n"
           << "done\n";
    return { "/bin/sh", "-c", script.str() };
}

std::string contentOf(const std::filesystem::path& file)
{
    std::ifstream in(file);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// One import file per writer and round, one contact in each.
void writeContactFiles(const std::filesystem::path& files, int rounds)
{
    for (int w = 0; w < Writers; ++w) {
        for (int r = 0; r < rounds; ++r) {
            std::ofstream(files / ("w" + std::to_string(w) + "-" + std::to_string(r) + ".csv"))
                << "Nome,Telefone\n"
                << contactName(w, r) << "," << r << "\n";
        }
    }
}

std::vector<std::unique_ptr<Child>> startWriters(
    const std::filesystem::path& dir, const std::filesystem::path& files, int rounds)
{
    std::vector<std::unique_ptr<Child>> writers;
    for (int w = 0; w < Writers; ++w) {
        writers.push_back(std::make_unique<Child>(writerScript(dir, files, w, rounds)));
    }
    return writers;
}

// Waits for the writers to end and reads what each import said into the
// ledger: a contact is acknowledged when the import ended with 0 and said
// it was "incluído".
void readWriters(
    std::vector<std::unique_ptr<Child>>& writers, const std::filesystem::path& files, int rounds, ChangeLedger& ledger)
{
    for (int w = 0; w < Writers; ++w) {
        Child& writer = *writers[static_cast<std::size_t>(w)];
        ASSERT_TRUE(writer.readToEnd(Millis(240000))) << "writer " << w << " hung";
        EXPECT_EQ(describeStatus(writer.wait(Millis(10000))), "ok");
        ASSERT_EQ(writer.lines().size(), static_cast<std::size_t>(rounds)) << writer.transcript();
        for (int r = 0; r < rounds; ++r) {
            const std::string expected = "done " + std::to_string(r) + " 0";
            const std::string name = contactName(w, r);
            const std::string said
                = contentOf(files / ("w" + std::to_string(w) + "-" + std::to_string(r) + ".csv.out"));
            if (writer.lines()[static_cast<std::size_t>(r)] == expected
                && said.find("incluído ") != std::string::npos) {
                ledger.added.insert(name);
            } else {
                ledger.uncertain.insert(name);
                ADD_FAILURE() << name << ": " << writer.lines()[static_cast<std::size_t>(r)] << "\n" << said;
            }
        }
    }
}

// The book is sound, holds every name added and acknowledged, none whose
// delete was acknowledged, and nothing that was never added.
void expectBookAgrees(const std::filesystem::path& dir, const ChangeLedger& ledger)
{
    const BookReport report = checkBook(dir, true);
    EXPECT_TRUE(report.sound()) << report.describe();
    EXPECT_TRUE(report.leakedSlots.empty()) << report.describe();
    const std::set<std::string> names(report.names.begin(), report.names.end());
    EXPECT_EQ(names.size(), report.names.size()) << "a name twice in the index";
    for (const std::string& name : ledger.added) {
        EXPECT_TRUE(names.count(name)) << name << " was acknowledged and is gone";
    }
    for (const std::string& name : ledger.deleted) {
        EXPECT_FALSE(names.count(name)) << name << " was deleted and is back";
    }
    for (const std::string& name : names) {
        EXPECT_TRUE(ledger.added.count(name) || ledger.uncertain.count(name)) << name << " was never added";
    }
}

} // namespace

class ShortLivedWriters : public testing::Test {
protected:
    void SetUp() override
    {
        book.writeNames({ "Zeca" });
        ledger.added.insert("Zeca");
    }

    // Our writers, each import file made beforehand.
    std::vector<std::unique_ptr<Child>> startOurWriters(int rounds)
    {
        writeContactFiles(files.path(), rounds);
        return startWriters(book.dir(), files.path(), rounds);
    }

    BookFixture book;
    ScratchDir files { "writers" };
    ChangeLedger ledger;
};

TEST_F(ShortLivedWriters, EveryAcknowledgedImportIsInTheBookAndNothingElse)
{
    std::vector<std::unique_ptr<Child>> writers = startOurWriters(Rounds);
    ASSERT_NO_FATAL_FAILURE(readWriters(writers, files.path(), Rounds, ledger));
    expectBookAgrees(book.dir(), ledger);
}

namespace {

constexpr int PeerWriters = 3;
constexpr int PeerRounds = 40;

} // namespace

TEST_F(ShortLivedWriters, PeersOfTheOriginalDesignBesideThemLoseNothingAndNeverMissAFile)
{
    const std::filesystem::path stop = files.path() / "stop";
    Child watcher(watcherScript(book.dir(), stop));
    std::vector<std::unique_ptr<Child>> writers = startOurWriters(PeerRounds);
    std::vector<std::unique_ptr<Child>> peers;
    for (int p = 0; p < PeerWriters; ++p) {
        peers.push_back(std::make_unique<Child>(peerScript(book.dir(), p, PeerRounds)));
    }

    ASSERT_NO_FATAL_FAILURE(readWriters(writers, files.path(), PeerRounds, ledger));
    for (int p = 0; p < PeerWriters; ++p) {
        Child& peer = *peers[static_cast<std::size_t>(p)];
        ASSERT_TRUE(peer.readToEnd(Millis(240000))) << "peer " << p << " hung";
        EXPECT_EQ(describeStatus(peer.wait(Millis(10000))), "ok");
        readPeer(peer, p, ledger);
        EXPECT_NE(linesStartingWith(peer.lines(), "add ").size(), 0U) << peer.transcript();
    }
    std::ofstream(stop).put('\n');
    ASSERT_TRUE(watcher.readToEnd(Millis(10000))) << "the watcher hung";
    watcher.wait(Millis(10000));
    const std::vector<std::string> watches = linesStartingWith(watcher.lines(), "watch ");
    EXPECT_FALSE(watches.empty());
    for (const std::string& line : watches) {
        EXPECT_EQ(line, "watch 0") << watcher.transcript();
    }
    std::cout << linesStartingWith(watcher.lines(), "parts_peer: ").size()
              << " of the reader's half-second runs saw a peer's own replacement; " << ledger.added.size()
              << " names acknowledged, " << ledger.deleted.size() << " deleted by the peers\n";

    expectBookAgrees(book.dir(), ledger);
}
