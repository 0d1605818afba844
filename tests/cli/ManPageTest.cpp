// zorva-book's two manual pages, English and Portuguese: each tells every
// command and every option that `zorva-book --help` tells, and groff reads
// each without a warning.

#include "CliSupport.h"
#include "DriverProcess.h"
#include "SkipForWantOf.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>

namespace {

const char* const Pages[] = { ZORVA_BOOK_MAN_PAGE, ZORVA_BOOK_MAN_PAGE_PT_BR };

// The page's source with groff's "\-" as the minus it prints.
std::string pageText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

std::set<std::string> allMatches(const std::string& text, const std::regex& pattern, int group)
{
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
        found.insert((*it)[group]);
    }
    return found;
}

TEST(ManPages, TellEveryCommandAndOptionOfTheHelp)
{
    const std::string help = runTool({ "--help" }).output;
    const std::set<std::string> commands = allMatches(help, std::regex("\n  ([a-z]+) DIR"), 1);
    const std::set<std::string> options = allMatches(help, std::regex("--[a-z0-9-]+"), 0);
    ASSERT_FALSE(commands.empty());
    ASSERT_FALSE(options.empty());
    for (const char* page : Pages) {
        const std::string text = pageText(page);
        ASSERT_FALSE(text.empty()) << page;
        EXPECT_EQ(allMatches(text, std::regex("\n\\.B zorva-book ([a-z]+)\n"), 1), commands) << page;
        const std::set<std::string> told = allMatches(text, std::regex("--[a-z0-9-]+"), 0);
        for (const std::string& option : options) {
            EXPECT_TRUE(told.count(option)) << page << " does not tell " << option;
        }
    }
}

TEST(ManPages, ReadWithoutAWarning)
{
    if (shell("command -v man > /dev/null") != 0) {
        SKIP_FOR_WANT_OF("man (man-db)");
    }
    for (const char* page : Pages) {
        Child man({ "sh", "-c", "MANWIDTH=80 man --warnings -E UTF-8 -l \"$1\" 2>&1 > /dev/null", "sh", page });
        ASSERT_TRUE(man.readToEnd(Millis(60000))) << page;
        EXPECT_EQ(describeStatus(man.wait(Millis(10000))), "ok") << page;
        EXPECT_TRUE(man.lines().empty()) << page << ": " << man.lines().front();
    }
}

} // namespace
