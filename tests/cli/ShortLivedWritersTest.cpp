// Writers as scripts run them: several at once on one local directory, each
// change one short-lived `zorva-book import` process, round after round, so
// that each new lock file takes the inode of the one before it and a copy
// that waits sees holder after holder come and go. Afterwards the book
// holds every contact whose import said it was done, nothing else, and is
// sound; no import failed or crashed (they wait for the lock as long as
// they need).

#include "BookChecker.h"
#include "BookFixture.h"
#include "DriverProcess.h"

#include <gtest/gtest.h>

#include <fstream>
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
std::vector<std::string> writerScript(const std::filesystem::path& dir, const std::filesystem::path& files, int writer)
{
    std::ostringstream script;
    script << "for i in $(seq 0 " << Rounds - 1 << "); do\n"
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

} // namespace

TEST(ShortLivedWriters, EveryAcknowledgedImportIsInTheBookAndNothingElse)
{
    BookFixture book;
    book.writeNames({ "Zeca" });
    ScratchDir files("writers");
    for (int w = 0; w < Writers; ++w) {
        for (int r = 0; r < Rounds; ++r) {
            std::ofstream(files.path() / ("w" + std::to_string(w) + "-" + std::to_string(r) + ".csv"))
                << "Nome,Telefone\n"
                << contactName(w, r) << "," << r << "\n";
        }
    }
    std::vector<std::unique_ptr<Child>> writers;
    for (int w = 0; w < Writers; ++w) {
        writers.push_back(std::make_unique<Child>(writerScript(book.dir(), files.path(), w)));
    }

    std::set<std::string> acknowledged { "Zeca" };
    std::set<std::string> uncertain;
    for (int w = 0; w < Writers; ++w) {
        Child& writer = *writers[static_cast<std::size_t>(w)];
        ASSERT_TRUE(writer.readToEnd(Millis(240000))) << "writer " << w << " hung";
        EXPECT_EQ(describeStatus(writer.wait(Millis(10000))), "ok");
        ASSERT_EQ(writer.lines().size(), static_cast<std::size_t>(Rounds)) << writer.transcript();
        for (int r = 0; r < Rounds; ++r) {
            const std::string expected = "done " + std::to_string(r) + " 0";
            const std::string name = contactName(w, r);
            const std::filesystem::path out
                = files.path() / ("w" + std::to_string(w) + "-" + std::to_string(r) + ".csv.out");
            if (writer.lines()[static_cast<std::size_t>(r)] == expected) {
                acknowledged.insert(name);
            } else {
                uncertain.insert(name);
                ADD_FAILURE() << name << ": " << writer.lines()[static_cast<std::size_t>(r)] << "\n" << contentOf(out);
            }
        }
    }

    const BookReport report = checkBook(book.dir(), true);
    EXPECT_TRUE(report.sound()) << report.describe();
    EXPECT_TRUE(report.leakedSlots.empty()) << report.describe();
    const std::set<std::string> names(report.names.begin(), report.names.end());
    EXPECT_EQ(names.size(), report.names.size()) << "a name twice in the index";
    for (const std::string& name : acknowledged) {
        EXPECT_TRUE(names.count(name)) << name << " was acknowledged and is gone";
    }
    for (const std::string& name : names) {
        EXPECT_TRUE(acknowledged.count(name) || uncertain.count(name)) << name << " was never added";
    }
}
