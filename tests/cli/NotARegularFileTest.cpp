// Something other than a regular file at a book file's name (a FIFO, a
// directory, a link, a device), left there by another user of the share:
// every path that opens the book's files refuses it at once, naming the
// file, without blocking on it, following it or replacing it, and releases
// the lock. Each path runs as the real process that takes it (zorva-book,
// the headless driver for the window's), with a deadline.

#include "BookFixture.h"
#include "CliSupport.h"
#include "DriverProcess.h"
#include "SkipForWantOf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

enum class Kind { Fifo, Directory, Link, Device };

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Fifo:
        return "a FIFO";
    case Kind::Directory:
        return "a directory";
    case Kind::Link:
        return "a link to a copy of the file";
    case Kind::Device:
        return "a character device";
    }
    return "";
}

// Puts kind at the file's name; an error text when it cannot.
std::string plant(Kind kind, const fs::path& at)
{
    const fs::path copy = at.string() + ".copy";
    fs::copy_file(at, copy);
    fs::remove(at);
    int result = 0;
    switch (kind) {
    case Kind::Fifo:
        result = mkfifo(at.c_str(), 0666);
        break;
    case Kind::Directory:
        fs::create_directory(at);
        break;
    case Kind::Link:
        fs::create_symlink(copy, at);
        break;
    case Kind::Device:
        // Reads as an endless run of zero bytes, like /dev/zero.
        result = mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 5));
        break;
    }
    return result == 0 ? "" : std::strerror(errno);
}

mode_t typeAt(const fs::path& at)
{
    struct stat info { };
    return lstat(at.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// One path that opens book files, as a process; which of the three names it
// opens.
struct Path {
    const char* name;
    bool opensFreeSlots; // reading opens only the data file and the index
    std::function<std::vector<std::string>(const fs::path& dir)> argv;
    std::string input;
    // The index or the free-slot file is missing first, for the change to
    // make it again from the other two (the rebuild).
    const char* missing = nullptr;
};

// zorva-book, with what it says on standard error read as its output.
std::vector<std::string> tool(std::vector<std::string> args)
{
    std::vector<std::string> argv { "/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", ZORVA_BOOK_PATH };
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::vector<Path> paths()
{
    auto driver = [](const fs::path& dir) { return driverArgs(dir, { "--script", "-" }); };
    return {
        { "window start", false, driver, "" },
        { "window add", true, driver, "add Zeca\t9\n" },
        { "window delete", true, driver, "delete Ana\n" },
        { "rebuild of the index", true, driver, "add Zeca\t9\n", "ZORVA.MDI" },
        { "rebuild of the free-slot file", true, driver, "add Zeca\t9\n", "ZORVA.MEI" },
        { "check", true,
            [](const fs::path& dir) {
                return tool({ "check", dir.string() });
            },
            "" },
        { "repair", true,
            [](const fs::path& dir) {
                return tool({ "repair", dir.string() });
            },
            "" },
        { "backup", true,
            [](const fs::path& dir) {
                return tool({ "backup", dir.string(), (dir / "copy").string() });
            },
            "" },
        { "export", false,
            [](const fs::path& dir) {
                return tool({ "export", dir.string(), "--format", "csv" });
            },
            "" },
        { "import", true,
            [](const fs::path& dir) {
                std::ofstream(dir.parent_path() / (dir.filename().string() + ".csv")) << "Nome,Telefone\nZeca,9\n";
                return tool({ "import", dir.string(), dir.string() + ".csv" });
            },
            "" },
    };
}

void runTable(Kind kind)
{
    for (const char* file : { "ZORVA.MDF", "ZORVA.MDI", "ZORVA.MEI" }) {
        for (const Path& path : paths()) {
            if (path.missing != nullptr && std::strcmp(path.missing, file) == 0) {
                continue;
            }
            SCOPED_TRACE(std::string(kindName(kind)) + " at " + file + ", " + path.name);
            BookFixture book;
            book.writeNames({ "Ana", "Bruno", "Carla" });
            if (path.missing != nullptr) {
                fs::remove(book.file(path.missing));
            }
            const std::string planted = plant(kind, book.file(file));
            ASSERT_EQ(planted, "");
            const auto before = snapshot(book.dir());
            const mode_t typeBefore = typeAt(book.file(file));

            Child child(path.argv(book.dir()), true);
            child.send(path.input);
            child.closeInput();
            const bool ended = child.readToEnd(Millis(20000));
            EXPECT_TRUE(ended) << "hung:\n" << child.transcript();
            child.wait(Millis(1000));

            const bool opens = path.opensFreeSlots || std::strcmp(file, "ZORVA.MEI") != 0;
            const std::string refusal = std::string(file) + " is not a regular file";
            const std::string said = child.transcript();
            if (opens) {
                EXPECT_NE(said.find(refusal), std::string::npos) << said;
            } else {
                EXPECT_EQ(said.find("error"), std::string::npos) << said;
            }
            EXPECT_EQ(typeAt(book.file(file)), typeBefore) << "what was planted was replaced";
            EXPECT_EQ(snapshot(book.dir()), before) << "a book file changed";
            EXPECT_FALSE(book.exists("NOREC.REC")) << "the lock was left";
            EXPECT_FALSE(book.exists("TEMP.TMP"));
            if (path.missing != nullptr) {
                EXPECT_FALSE(book.exists(path.missing)) << "made again beside a file that is not one";
            }
            for (const auto& entry : fs::directory_iterator(book.dir())) {
                EXPECT_FALSE(entry.path().filename().string().starts_with("ZORVA-backup")) << "a backup was begun";
            }
        }
    }
}

TEST(NotARegularFile, AFifoAtABookFileIsRefusedOnEveryPathWithoutBlocking)
{
    runTable(Kind::Fifo);
}

TEST(NotARegularFile, ADirectoryAtABookFileIsRefusedOnEveryPath)
{
    runTable(Kind::Directory);
}

TEST(NotARegularFile, ALinkAtABookFileIsRefusedOnEveryPathNotFollowed)
{
    runTable(Kind::Link);
}

TEST(NotARegularFile, ADeviceAtABookFileIsRefusedOnEveryPath)
{
    BookFixture probe;
    const fs::path at = probe.dir() / "device";
    if (mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) {
        SKIP_FOR_WANT_OF(std::string("making a device node (root): ") + std::strerror(errno));
    }
    runTable(Kind::Device);
}

} // namespace
