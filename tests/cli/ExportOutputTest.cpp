// Where `export --output` writes: a regular file whole or not at all, in the
// directory of the file a link names (the link stays); a FIFO, a terminal
// and the tool's own standard output written in place, never replaced; a
// directory refused.

#include "BookFixture.h"
#include "CliSupport.h"
#include "DriverProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// What the export of a book with Ana and Bia must give, byte for byte. Its size is also the number
// of bytes that the FIFO and terminal tests read back, so it has to match the names those tests
// write.
const std::string Exported = "Nome,Telefone\r\nAna,tel Ana\r\nBia,tel Bia\r\n";

// Binary mode keeps the CR LF that Exported has. The stream follows links, so whether a path is
// still a link is checked apart from its content.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// The temporary stream closes at the end of the statement, so the bytes are on their way to the
// file before the tool is started.
void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The names in a directory that are not the book's or the case's own: a
// scratch file left behind shows here.
std::vector<std::string> strayNames(const fs::path& dir, const std::vector<std::string>& expected)
{
    std::vector<std::string> stray;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // rfind at position 0 tests for a beginning: a name that starts with "ZORVA." is taken as
        // the book's. What is left must be in expected or is returned as stray.
        if (name.rfind("ZORVA.", 0) != 0 && std::find(expected.begin(), expected.end(), name) == expected.end()) {
            stray.push_back(name);
        }
    }
    return stray;
}

// One kind of place for the output. prepare runs before the tool, in an empty scratch directory,
// and check runs after it in the same one. namesAfter covers the top level alone; a case with
// subdirectories looks into them from its check.
struct OutputCase {
    const char* name;
    // Makes what is at the output's place in dir; returns the --output argument.
    std::function<std::string(const fs::path& dir)> prepare;
    // What must hold afterwards.
    std::function<void(const fs::path& dir)> check;
    std::vector<std::string> namesAfter; // in dir, besides the book
};

const OutputCase Cases[] = {
    { "NewFile", [](const fs::path& d) { return (d / "agenda.csv").string(); },
        [](const fs::path& d) {
            // symlink_status does not follow links, so a link to a regular file would not pass
            // here.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d / "agenda.csv")));
            EXPECT_EQ(readFile(d / "agenda.csv"), Exported);
        },
        { "agenda.csv" } },
    { "FileThereKeepsItsMode",
        [](const fs::path& d) {
            writeFile(d / "agenda.csv", "old");
            // Read and write for the owner only, which differs from the mode a new file gets under
            // a common umask such as 022 (0644). An export that put a fresh file in place without
            // carrying the mode over would fail the check.
            fs::permissions(d / "agenda.csv", fs::perms(0600));
            return (d / "agenda.csv").string();
        },
        [](const fs::path& d) {
            EXPECT_EQ(readFile(d / "agenda.csv"), Exported);
            EXPECT_EQ(fs::status(d / "agenda.csv").permissions(), fs::perms(0600));
        },
        { "agenda.csv" } },
    { "LinkToAFileElsewhereStaysALink",
        [](const fs::path& d) {
            fs::create_directory(d / "shared");
            writeFile(d / "shared" / "agenda.csv", "old");
            // A relative link is resolved from the directory the link is in, d, and not from the
            // working directory of the tool.
            fs::create_symlink("shared/agenda.csv", d / "link.csv");
            return (d / "link.csv").string();
        },
        [](const fs::path& d) {
            EXPECT_TRUE(fs::is_symlink(d / "link.csv"));
            // The text of the link must be the same too: a link made anew with an absolute target
            // would pass is_symlink and fail here.
            EXPECT_EQ(fs::read_symlink(d / "link.csv"), "shared/agenda.csv");
            EXPECT_EQ(readFile(d / "shared" / "agenda.csv"), Exported);
            // A scratch file would be made beside the file the link names, in shared, where the
            // test's own listing of d does not look.
            EXPECT_EQ(strayNames(d / "shared", { "agenda.csv" }), std::vector<std::string> {});
        },
        { "link.csv", "shared" } },
    { "ChainOfRelativeLinks",
        [](const fs::path& d) {
            fs::create_directories(d / "a");
            fs::create_directories(d / "b");
            writeFile(d / "b" / "agenda.csv", "old");
            fs::create_symlink("agenda.csv", d / "b" / "second");
            // Two steps, each relative to its own link: a/first leads to ../b/second, and second
            // leads to agenda.csv in b. Resolving the second step from a would give a/agenda.csv,
            // and the file in b would keep "old".
            fs::create_symlink("../b/second", d / "a" / "first");
            return (d / "a" / "first").string();
        },
        [](const fs::path& d) {
            EXPECT_TRUE(fs::is_symlink(d / "a" / "first"));
            EXPECT_TRUE(fs::is_symlink(d / "b" / "second"));
            EXPECT_EQ(readFile(d / "b" / "agenda.csv"), Exported);
            EXPECT_EQ(strayNames(d / "b", { "agenda.csv", "second" }), std::vector<std::string> {});
        },
        { "a", "b" } },
    { "DanglingLinkMakesItsTarget",
        [](const fs::path& d) {
            fs::create_directory(d / "shared");
            // shared exists but new.csv does not, so the link leads nowhere yet. The export must
            // make the target and leave the link, not put a file in the link's place.
            fs::create_symlink("shared/new.csv", d / "link.csv");
            return (d / "link.csv").string();
        },
        [](const fs::path& d) {
            EXPECT_TRUE(fs::is_symlink(d / "link.csv"));
            EXPECT_EQ(readFile(d / "shared" / "new.csv"), Exported);
        },
        { "link.csv", "shared" } },
};

// Prints the case's name in failures, since the functions in the struct have no readable form.
void PrintTo(const OutputCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExportOutput : public testing::TestWithParam<OutputCase> { };

// Runs one export to the place the case has prepared. It must succeed without a word on either
// stream, satisfy the case's check and leave exactly the names the case lists.
TEST_P(ExportOutput, WritesTheFileItNames)
{
    BookFixture book;
    book.writeNames({ "Ana", "Bia" });
    // A directory apart from the book's, so the listing below holds only what the case and the
    // export put there.
    ScratchDir place("export-output");
    const std::string output = GetParam().prepare(place.path());
    const ToolTranscript run = runToolFully({ "export", book.dir().string(), "--format", "csv", "--output", output });
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "");
    GetParam().check(place.path());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(place.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // A copy, because the parameter is const. Both lists are sorted, as a directory iterator gives
    // names in no set order.
    std::vector<std::string> expected = GetParam().namesAfter;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << "a scratch file left behind, or a file where none belongs";
}

// Each case's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Places, ExportOutput, testing::ValuesIn(Cases),
    [](const testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

// The export must write into the FIFO itself. Were it replaced by a regular file, the reader
// opened before would get nothing and the last check would fail.
TEST(ExportOutputInPlace, AFifoGetsTheBytesAndStaysAFifo)
{
    BookFixture book;
    book.writeNames({ "Ana", "Bia" });
    ScratchDir place("export-fifo");
    const fs::path fifo = place.path() / "saida";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader is there before the tool opens it, so its open does not wait.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // The tool has finished before the test reads a byte. That works because the 41 bytes of
    // Exported fit in the pipe's buffer and the open reader keeps them there; a book larger than
    // the buffer would leave the tool waiting in its write.
    const ToolRun run = runTool({ "export", book.dir().string(), "--format", "csv", "-o", fifo.string() });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(readWaiting(reader, Exported.size()), Exported);
    close(reader);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
}

// The link stands in a scratch directory and leads to a terminal. Neither may be replaced: the
// bytes come out at the other end of the terminal.
TEST(ExportOutputInPlace, ATerminalThroughALinkStaysATerminal)
{
    BookFixture book;
    book.writeNames({ "Ana", "Bia" });
    PseudoTerminal pty;
    const std::string terminal = pty.terminal();
    ASSERT_FALSE(terminal.empty());
    ScratchDir place("export-tty");
    fs::create_symlink(terminal, place.path() / "tela");
    const ToolRun run
        = runTool({ "export", book.dir().string(), "--format", "csv", "-o", (place.path() / "tela").string() });
    EXPECT_EQ(run.exitCode, 0);
    // Compared with CR LF as exported. A terminal that turned LF into CR LF on output would give
    // CR CR LF here, so the fixture's terminal has to pass the bytes unchanged.
    EXPECT_EQ(pty.read(Exported.size()), Exported);
    EXPECT_TRUE(fs::is_character_file(terminal));
    EXPECT_TRUE(fs::is_symlink(place.path() / "tela"));
}

TEST(ExportOutputInPlace, DevStdoutIsTheToolsOwnOutput)
{
    BookFixture book;
    book.writeNames({ "Ana", "Bia" });
    // A pipe: the bytes come out on it.
    const ToolTranscript piped
        = runToolFully({ "export", book.dir().string(), "--format", "csv", "--output", "/dev/stdout" });
    EXPECT_EQ(piped.exitCode, 0) << piped.errors;
    // CR is taken from both sides for the pipe. The append below is compared with its CR LF.
    std::string lf = Exported;
    std::erase(lf, '\r');
    std::string got = piped.output;
    std::erase(got, '\r');
    EXPECT_EQ(got, lf);

    // A file the shell opened for appending: appended to, the same file.
    ScratchDir place("export-stdout");
    const fs::path file = place.path() / "log.csv";
    writeFile(file, "before\n");
    // The word struct is needed, since the function stat hides the type of the same name.
    struct stat before { };
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    // The command goes through a shell because the append redirection must be open before the tool
    // starts. The single quotes keep paths with spaces whole; a path that itself has a single
    // quote would end them early.
    const std::string command = std::string("'") + ZORVA_BOOK_PATH + "' export '" + book.dir().string()
        + "' --format csv --output /dev/stdout >> '" + file.string() + "'";
    EXPECT_EQ(shell(command), 0);
    // "before" must still be there, which shows that the tool neither truncated the file nor wrote
    // from its start.
    EXPECT_EQ(readFile(file), "before\n" + Exported);
    struct stat after { };
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    // A file put in place by a rename would have the right name but another inode number, so this
    // tells writing in place from replacing.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
}

// Three outputs that cannot be written: a directory, a loop of links and a file in a directory
// that does not exist. Each must give one exact error, nothing on standard output and exit status
// 1, with the place unchanged.
TEST(ExportOutputRefused, WhatIsNoFileIsLeftAsItWas)
{
    BookFixture book;
    book.writeNames({ "Ana" });
    ScratchDir place("export-refused");
    fs::create_directory(place.path() / "pasta");
    // loop-a leads to loop-b and loop-b back to loop-a. Following them never reaches a file, so
    // the tool must stop by itself and report it.
    fs::create_symlink("loop-b", place.path() / "loop-a");
    fs::create_symlink("loop-a", place.path() / "loop-b");
    const std::string dir = book.dir().string();
    const std::string pasta = (place.path() / "pasta").string();
    const std::string loop = (place.path() / "loop-a").string();
    const struct {
        std::string output;
        std::string errors;
    } refused[] = {
        { pasta, "zorva-book: " + pasta + ": é um diretório; nada foi gravado\n" },
        { loop, "zorva-book: " + loop + ": não foi possível gravar: Invalid filename; nada foi gravado\n" },
        { (place.path() / "nowhere" / "x.csv").string(),
            "zorva-book: " + (place.path() / "nowhere" / "x.csv").string()
                + ": não foi possível gravar: File not found; nada foi gravado\n" },
    };
    for (const auto& c : refused) {
        const ToolTranscript run = runToolFully({ "export", dir, "--format", "csv", "--output", c.output });
        EXPECT_EQ(run.exitCode, 1) << c.output;
        EXPECT_EQ(run.errors, c.errors);
        EXPECT_EQ(run.output, "");
    }
    EXPECT_TRUE(fs::is_empty(place.path() / "pasta"));
    EXPECT_TRUE(fs::is_symlink(place.path() / "loop-a"));
    // The listing also shows that "nowhere" was not created for the third case.
    EXPECT_EQ(strayNames(place.path(), { "pasta", "loop-a", "loop-b" }), std::vector<std::string> {});
}

} // namespace
