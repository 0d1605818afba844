// The bash completion of zorva-book (packaging/zorva-book.bash), run by bash
// itself: commands, each command's options, option values, directories and
// files; and every command and option that `zorva-book --help` tells is
// completed.

#include "CliSupport.h"
#include "DriverProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

namespace {

// What the completion offers for words (the last is the word completed),
// run in dir.
std::set<std::string> completions(const std::filesystem::path& dir, const std::vector<std::string>& words)
{
    // The second "bash" becomes $0 of the -c script, so dir is $1 and the completion script is $2.
    // After shift 2 only the typed words are left: { "zorva-book", "check", "a" } makes $# 3 and
    // COMP_CWORD 2, the index of "a". The steps are chained with &&, so a failed cd or source
    // skips the printf and shows as a status that is not ok.
    std::vector<std::string> argv = { "bash", "--norc", "--noprofile", "-c",
        "cd \"$1\" && source \"$2\" && shift 2 && COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && _zorva_book && "
        "printf '%s\\n' \"${COMPREPLY[@]}\"",
        "bash", dir.string(), ZORVA_BOOK_COMPLETION };
    // The words go as arguments of their own and not into the script text, so an empty word or one
    // with a dash reaches COMP_WORDS unchanged.
    argv.insert(argv.end(), words.begin(), words.end());
    Child child(argv);
    EXPECT_TRUE(child.readToEnd(Millis(30000)));
    EXPECT_EQ(describeStatus(child.wait(Millis(10000))), "ok");
    std::set<std::string> offered;
    for (const std::string& line : child.lines()) {
        // With an empty COMPREPLY printf still runs its format once and prints one empty line.
        // Skipping it turns "nothing offered" into an empty set.
        if (!line.empty()) {
            offered.insert(line);
        }
    }
    return offered;
}

// The last of words is the one under the cursor; "" there means that a new word was begun and
// nothing typed of it. offered is compared as a whole set, so an extra offer fails as much as a
// missing one, while order and repeats do not count.
struct CompletionCase {
    const char* name;
    std::vector<std::string> words;
    std::set<std::string> offered;
};

// GoogleTest finds this by argument-dependent lookup and names a failing parameter with it;
// otherwise it would dump the struct's bytes.
void PrintTo(const CompletionCase& c, std::ostream* os)
{
    *os << c.name;
}

// Must stay above Cases, which copies it: within one file such objects are initialized in the
// order they are defined.
const std::set<std::string> Commands
    = { "check", "repair", "backup", "export", "import", "list", "add", "set", "delete" };

// The paths offered are those that SetUpTestSuite makes: agenda, outra and contatos.csv. Bash
// splits words at "=", so "--format=h" arrives as three words, as in AFormatAfterAnEqualsSign. In
// a cluster such as "-quw" the last letter takes the next word, so "5" is its value and "ag" is
// completed as the directory.
const CompletionCase Cases[] = {
    { "EveryCommand", { "zorva-book", "" }, Commands },
    { "ACommandFromItsBeginning", { "zorva-book", "ex" }, { "export" } },
    { "OptionsBeforeTheCommand", { "zorva-book", "-" }, { "--help", "--version" } },
    { "TheBooksDirectory", { "zorva-book", "check", "a" }, { "agenda" } },
    { "OnlyDirectoriesForDir", { "zorva-book", "list", "" }, { "agenda", "outra" } },
    { "ExportsOptions", { "zorva-book", "export", "agenda", "--" },
        { "--format", "--output", "--windows-1252", "--vcard-version", "--help" } },
    { "ExportsFormats", { "zorva-book", "export", "agenda", "--format", "" }, { "csv", "vcard", "html" } },
    { "AFormatAfterAnEqualsSign", { "zorva-book", "export", "agenda", "--format", "=", "h" }, { "html" } },
    { "ListsFormats", { "zorva-book", "list", "agenda", "-f", "" }, { "csv", "tsv" } },
    { "VcardVersions", { "zorva-book", "export", "agenda", "--vcard-version", "" }, { "3.0", "4.0" } },
    { "TheOutputFile", { "zorva-book", "export", "agenda", "-o", "c" }, { "contatos.csv" } },
    { "ImportsFiles", { "zorva-book", "import", "agenda", "contatos.csv", "" }, { "agenda", "contatos.csv", "outra" } },
    { "ImportsOptions", { "zorva-book", "import", "agenda", "--" },
        { "--dry-run", "--update", "--all-phones", "--quiet", "--wait", "--help" } },
    { "ShortOptionsTakeNoWord", { "zorva-book", "import", "-n", "-u", "-q", "agenda", "c" }, { "contatos.csv" } },
    { "AShortOptionBeforeTheCommand", { "zorva-book", "-q", "import", "agenda", "c" }, { "contatos.csv" } },
    { "YesTakesNoWord", { "zorva-book", "delete", "-y", "agenda", "" }, {} },
    { "ShortOptionsTogetherTheLastWithItsValue", { "zorva-book", "repair", "-quw", "5", "ag" }, { "agenda" } },
    { "NothingForAWaitAmongShortOptions", { "zorva-book", "import", "-qw", "" }, {} },
    { "AFormatAmongShortOptions", { "zorva-book", "list", "agenda", "-yf", "t" }, { "tsv" } },
    { "BackupsDestination", { "zorva-book", "backup", "agenda", "o" }, { "outra" } },
    { "DeletesOptions", { "zorva-book", "delete", "agenda", "--" }, { "--yes", "--wait", "--help" } },
    { "NothingForANameOrAPhone", { "zorva-book", "add", "agenda", "Ana", "" }, {} },
    { "NothingForAWait", { "zorva-book", "set", "--wait", "" }, {} },
    { "TheDirectoryAfterAnOptionAndItsValue", { "zorva-book", "repair", "--wait", "5", "ag" }, { "agenda" } },
};

class Completion : public testing::TestWithParam<CompletionCase> {
protected:
    // One directory serves the whole suite, since the cases only ask for completions in it.
    static void SetUpTestSuite()
    {
        place_ = std::make_unique<ScratchDir>("completion");
        std::filesystem::create_directory(place_->path() / "agenda");
        std::filesystem::create_directory(place_->path() / "outra");
        // The temporary stream closes at the end of the statement, so the file is there before the
        // first case runs.
        std::ofstream(place_->path() / "contatos.csv") << "Nome\n";
    }
    // Releases the directory when the suite ends, not as late as the destruction of statics at
    // exit.
    static void TearDownTestSuite() { place_.reset(); }
    static std::unique_ptr<ScratchDir> place_;
};

std::unique_ptr<ScratchDir> Completion::place_;

TEST_P(Completion, OffersWhatFitsThere)
{
    EXPECT_EQ(completions(place_->path(), GetParam().words), GetParam().offered);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// the name of a new case must be both.
INSTANTIATE_TEST_SUITE_P(Cases, Completion, testing::ValuesIn(Cases),
    [](const testing::TestParamInfo<CompletionCase>& info) { return std::string(info.param.name); });

TEST(CompletionAgreesWithTheHelp, EveryCommandAndOptionOfTheHelpIsCompleted)
{
    ScratchDir place("completion-help");
    // Kept in a named string because the regex iterators below point into it; iterating over a
    // temporary would leave them dangling.
    const std::string help = runTool({ "--help" }).output;
    std::set<std::string> helpCommands;
    // Takes the lowercase word between two spaces of indent and " DIR", so "\n  check DIR" gives
    // "check". The leading newline keeps it from matching in the middle of a line.
    const std::regex command("\n  ([a-z]+) DIR");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), command); it != std::sregex_iterator(); ++it) {
        helpCommands.insert((*it)[1]);
    }
    EXPECT_EQ(helpCommands, Commands);
    EXPECT_EQ(completions(place.path(), { "zorva-book", "" }), helpCommands);

    std::set<std::string> helpOptions;
    // Digits and inner dashes belong to the class, so "--windows-1252" is taken whole.
    const std::regex option("--[a-z0-9-]+");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it) {
        helpOptions.insert(it->str());
    }
    // Starts with the options offered before a command, then adds those of each command. The
    // comparison is for equality: an option missing in the help fails just as one missing in the
    // completion.
    std::set<std::string> completed = completions(place.path(), { "zorva-book", "--" });
    for (const std::string& c : helpCommands) {
        const auto offered = completions(place.path(), { "zorva-book", c, "agenda", "--" });
        completed.insert(offered.begin(), offered.end());
    }
    EXPECT_EQ(completed, helpOptions);

    // A short option ("-u, --update") is completed after as its long one,
    // whether it takes a value or not.
    std::filesystem::create_directory(place.path() / "agenda");
    // Group 1 is the short form and group 2 the long one, so "\n  -u, --update" gives "-u" and
    // "--update".
    const std::regex pair("\n  (-[a-zA-Z]), (--[a-z0-9-]+)");
    std::set<std::string> shortOptions;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), pair); it != std::sregex_iterator(); ++it) {
        shortOptions.insert((*it)[1]);
        // The same letter may complete differently by command: the cases above give -f other
        // formats for list than for export. The agenda directory made above gives an option
        // without a value something to offer, so two empty answers do not pass for agreement.
        for (const std::string& c : { std::string("export"), std::string("list") }) {
            EXPECT_EQ(completions(place.path(), { "zorva-book", c, (*it)[1], "" }),
                completions(place.path(), { "zorva-book", c, (*it)[2], "" }))
                << c << " " << (*it)[1];
        }
    }
    // Fixes the exact letters, so a help layout that the pattern no longer matches fails here
    // instead of leaving the loop with nothing to compare.
    EXPECT_EQ(shortOptions, (std::set<std::string> { "-w", "-f", "-o", "-n", "-u", "-q", "-y", "-h", "-V" }));
}

} // namespace
