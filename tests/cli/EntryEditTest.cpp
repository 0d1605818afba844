// zorva-book add, set and delete: one change of one entry under the lock,
// with the window's rules for names and phones and its messages; the book
// checked after every run; a deletion whose entry other copies moved or
// removed after the question; many short-lived tool processes beside a
// long-lived writer.

#include "BookChecker.h"
#include "BookFixture.h"
#include "CliSupport.h"
#include "DriverProcess.h"
#include "WriterLock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <map>
#include <thread>

namespace {

// The book holds Windows-1252, one byte per character, so ã is \xE3 and é is \xE9, while arguments
// and messages are UTF-8. A \x escape takes every hex digit that follows: "\xE3o" ends before the
// o, but a letter from a to f after it would have to go into a separate literal.
const std::vector<Entry> Office = { { "Ana", "1" }, { "Jo\xE3o da Silva", "11 1234" }, { "Z\xE9", "" } };

// The names of Office are already in order, so slot and position agree and no slot is free.
void writeOffice(BookFixture& book)
{
    std::vector<FixtureRecord> records;
    for (const Entry& e : Office) {
        records.push_back({ e.nome, e.fone });
    }
    book.write(records, { 0, 1, 2 });
}

// One run of the tool on the Office book. output and errors are compared whole and apart, so a
// message on the wrong stream fails too. A case that must change nothing has Office as its after.
struct EditCase {
    const char* name;
    std::vector<std::string> args; // the command, then what follows DIR
    std::string input; // on standard input
    std::string output;
    std::string errors;
    int exitCode;
    std::vector<Entry> after; // the book afterwards
};

void PrintTo(const EditCase& c, std::ostream* os)
{
    *os << c.name;
}

// The longest name or phone the book takes; one character more makes the 256 bytes that are
// refused. It must stay above Cases, which copies it during initialization.
const std::string Long255(255, 'x');

// Names are equal whatever their case and whatever the kind of accent on a letter, but not when
// the accent is missing: "ANA" is Ana and "Joáo" is João, while "Joao" is another name that sorts
// before João. "e" followed by the combining accent (bytes CC 81) is stored as the single byte
// \xE9. The question of delete goes to the errors, so the output holds only what was done.
const EditCase Cases[] = {
    // add
    { "AddsInNameOrder", { "add", "Bia Lima", "22" }, "", "incluído 'Bia Lima': 22\n", "", 0,
        { { "Ana", "1" }, { "Bia Lima", "22" }, { "Jo\xE3o da Silva", "11 1234" }, { "Z\xE9", "" } } },
    { "AddCutsTrailingBlanksOnly", { "add", " Bia  ", "" }, "", "incluído ' Bia'\n", "", 0,
        { { " Bia", "" }, { "Ana", "1" }, { "Jo\xE3o da Silva", "11 1234" }, { "Z\xE9", "" } } },
    { "AddRefusesANameOfAnyCase", { "add", "ANA", "9" }, "", "", "zorva-book: Este nome já está cadastrado: 'Ana'\n", 1,
        Office },
    { "AddRefusesAnotherKindOfAccent", { "add", "Joáo da Silva", "9" }, "", "",
        "zorva-book: Este nome já está cadastrado: 'João da Silva'\n", 1, Office },
    { "AddTakesAnAccentElsewhere", { "add", "Joao da Silva", "9" }, "", "incluído 'Joao da Silva': 9\n", "", 0,
        { { "Ana", "1" }, { "Joao da Silva", "9" }, { "Jo\xE3o da Silva", "11 1234" }, { "Z\xE9", "" } } },
    { "AddComposesACombiningAccent", { "add", "Jose\xCC\x81", "5" }, "", "incluído 'José': 5\n", "", 0,
        { { "Ana", "1" }, { "Jo\xE3o da Silva", "11 1234" }, { "Jos\xE9", "5" }, { "Z\xE9", "" } } },
    { "AddTakes255Characters", { "add", Long255, "" }, "", "incluído '" + Long255 + "'\n", "", 0,
        { { "Ana", "1" }, { "Jo\xE3o da Silva", "11 1234" }, { Long255, "" }, { "Z\xE9", "" } } },
    { "AddRefusesABlankName", { "add", "   ", "1" }, "", "", "zorva-book: Você deve digitar um nome\n", 1, Office },
    { "AddRefusesAnEmptyName", { "add", "", "1" }, "", "", "zorva-book: Você deve digitar um nome\n", 1, Office },
    { "AddRefusesAControlCharacter", { "add", "Mal\x1B[31m", "1" }, "", "",
        "zorva-book: recusado 'Mal\\x1B[31m': o nome tem um caractere de controle (U+001B)\n", 1, Office },
    { "AddRefusesWhatWindows1252CannotHold", { "add", "Caio 😀", "1" }, "", "",
        "zorva-book: recusado 'Caio 😀': o nome tem um caractere que a agenda não guarda: 😀 (U+1F600)\n", 1, Office },
    { "AddRefuses256Characters", { "add", Long255 + "x", "1" }, "", "",
        "zorva-book: recusado '" + Long255 + "x': o nome tem 256 bytes; a agenda guarda no máximo 255\n", 1, Office },
    { "AddRefusesATabInThePhone", { "add", "Bia", "1\t2" }, "", "",
        "zorva-book: recusado 'Bia': o telefone tem um caractere de controle (U+0009)\n", 1, Office },
    // set
    { "SetChangesThePhoneOfTheEqualName", { "set", "JOÃO DA SILVA", "99" }, "",
        "alterado 'João da Silva': '11 1234' -> '99'\n", "", 0,
        { { "Ana", "1" }, { "Jo\xE3o da Silva", "99" }, { "Z\xE9", "" } } },
    { "SetEmptiesAPhone", { "set", "ana", "" }, "", "alterado 'Ana': '1' -> ''\n", "", 0,
        { { "Ana", "" }, { "Jo\xE3o da Silva", "11 1234" }, { "Z\xE9", "" } } },
    { "SetTheSamePhoneChangesNothing", { "set", "Ana", "1" }, "", "'Ana' já tem o telefone '1'; nada mudou\n", "", 0,
        Office },
    { "SetFindsNoOtherName", { "set", "Bia", "1" }, "", "", "zorva-book: Nome não encontrado: 'Bia'\n", 1, Office },
    { "SetFindsNoBeginningOfAName", { "set", "Jo", "1" }, "", "", "zorva-book: Nome não encontrado: 'Jo'\n", 1,
        Office },
    { "SetFindsNoAccentElsewhere", { "set", "Joao da Silva", "1" }, "", "",
        "zorva-book: Nome não encontrado: 'Joao da Silva'\n", 1, Office },
    { "SetRefusesAPhoneTooLong", { "set", "Ana", Long255 + "9" }, "", "",
        "zorva-book: recusado 'Ana': o telefone tem 256 bytes; a agenda guarda no máximo 255\n", 1, Office },
    // delete
    { "DeleteAsksAndYesRemoves", { "delete", "zé" }, "s\n", "excluído 'Zé'\n",
        "Deseja mesmo excluir este registro? 'Zé' [s/N] \n", 0, { { "Ana", "1" }, { "Jo\xE3o da Silva", "11 1234" } } },
    { "DeleteTakesSim", { "delete", "ana" }, " Sim \n", "excluído 'Ana': 1\n",
        "Deseja mesmo excluir este registro? 'Ana': 1 [s/N] \n", 0,
        { { "Jo\xE3o da Silva", "11 1234" }, { "Z\xE9", "" } } },
    { "DeleteAsksAndNoKeeps", { "delete", "ana" }, "n\n", "",
        "Deseja mesmo excluir este registro? 'Ana': 1 [s/N] \nzorva-book: nada foi excluído\n", 1, Office },
    { "DeleteWithoutAnAnswerKeeps", { "delete", "ana" }, "", "",
        "Deseja mesmo excluir este registro? 'Ana': 1 [s/N] \nzorva-book: nada foi excluído\n", 1, Office },
    { "DeleteYesAsksNothing", { "delete", "JOÃO DA SILVA", "--yes" }, "", "excluído 'João da Silva': 11 1234\n", "", 0,
        { { "Ana", "1" }, { "Z\xE9", "" } } },
    { "DeleteFindsNoOtherName", { "delete", "Bia", "-y" }, "", "", "zorva-book: Nome não encontrado: 'Bia'\n", 1,
        Office },
    { "DeleteRefusesABlankName", { "delete", " ", "-y" }, "", "", "zorva-book: Você deve digitar um nome\n", 1,
        Office },
};

class EntryEdit : public testing::TestWithParam<EditCase> { };

// The book is read back after refusals as well as after changes, so a run that reports an error
// and still writes something is caught.
TEST_P(EntryEdit, ReportsAndLeavesTheBookSound)
{
    const EditCase& c = GetParam();
    BookFixture book;
    writeOffice(book);
    // The directory differs in each run, so it is put in after the command: { "set", "ana", "" }
    // runs as set DIR ana "".
    std::vector<std::string> args = { c.args[0], book.dir().string() };
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const ToolTranscript run = runToolFully(args, c.input);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(soundBook(book.dir()), c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryEdit, testing::ValuesIn(Cases),
    [](const testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

TEST(EntryEditCommandLine, WrongUsesAndPlaces)
{
    BookFixture book;
    writeOffice(book);
    const std::string dir = book.dir().string();
    // Too few words, too many, and options that belong to another command. These exit with 2,
    // unlike the 1 of an edit that was understood but refused.
    for (const auto& args : std::vector<std::vector<std::string>> {
             { "add", dir, "Bia" },
             { "add", dir, "Bia", "1", "2" },
             { "set", dir, "Ana" },
             { "delete", dir },
             { "delete", dir, "Ana", "Bia" },
             { "add", dir, "Bia", "1", "--yes" },
             { "set", dir, "Ana", "1", "--yes" },
             { "add", dir, "Bia", "1", "--format", "csv" },
             { "delete", dir, "Ana", "--dry-run" },
             { "check", dir, "--yes" },
         }) {
        EXPECT_EQ(runToolFully(args).exitCode, 2) << args[0] << " " << args.back();
    }
    // One look after the whole loop is enough, since any change by one of the runs would still be
    // there.
    EXPECT_EQ(soundBook(book.dir()), Office);

    // set and delete find no book where there is none and make none; add
    // makes it, as the window's first start does.
    ScratchDir nowhere("no-book");
    // The messages show the directory with a slash at its end, hence the "/" added in the expected
    // texts.
    const std::string empty = nowhere.path().string();
    const ToolTranscript set = runToolFully({ "set", empty, "Ana", "1" });
    EXPECT_EQ(set.exitCode, 1);
    EXPECT_EQ(set.errors, "zorva-book: " + empty + "/: não há agenda neste diretório\n");
    EXPECT_EQ(runToolFully({ "delete", empty, "Ana", "--yes" }).errors,
        "zorva-book: " + empty + "/: não há agenda neste diretório\n");
    // Must stand before the add, which does make a book here. It also shows that set and delete
    // left no lock file behind.
    EXPECT_TRUE(std::filesystem::is_empty(nowhere.path()));
    EXPECT_EQ(runToolFully({ "add", empty, "Ana", "1" }).output, "incluído 'Ana': 1\n");
    EXPECT_EQ(soundBook(nowhere.path()), (std::vector<Entry> { { "Ana", "1" } }));

    // The directory named in a message is shown escaped, as a name is.
    const std::filesystem::path odd = nowhere.path() / "sem\x1B[2Jagenda";
    // The name holds a real escape byte, which a terminal would obey if it were printed raw. The
    // message must show it as the four characters \x1B.
    std::filesystem::create_directory(odd);
    EXPECT_EQ(runToolFully({ "set", odd.string(), "Ana", "1" }).errors,
        "zorva-book: " + empty + "/sem\\x1B[2Jagenda/: não há agenda neste diretório\n");
}

TEST(EntryEditCommandLine, GivesUpWaitingForALiveHoldersLockAndChangesNothing)
{
    BookFixture book;
    writeOffice(book);
    // This test process is alive: its lock is never broken.
    {
        std::ofstream(book.file("NOREC.REC"), std::ios::binary) << LockHolder::self().toText();
    }
    // Taken after the lock file is written, so the comparison at the end also proves that the
    // holder's lock is still there unchanged.
    const auto before = snapshot(book.dir());
    for (const auto& args : std::vector<std::vector<std::string>> {
             { "add", book.dir().string(), "Bia", "2", "--wait", "1" },
             { "set", book.dir().string(), "Ana", "2", "--wait", "1" },
             { "delete", book.dir().string(), "Ana", "--yes", "--wait", "1" },
         }) {
        const ToolTranscript run = runToolFully(args);
        EXPECT_EQ(run.exitCode, 1) << args[0];
        EXPECT_EQ(run.output, "");
        // Only the ending is compared; what the tool says before it about the wait is left open.
        EXPECT_TRUE(run.errors.ends_with("zorva-book: nada foi feito\n")) << run.errors;
    }
    EXPECT_EQ(snapshot(book.dir()), before);
}

// A delete whose question waits for its answer while another copy changes
// the book: the errors file is read until the question is there.
class AnsweredLater {
public:
    // The tool is $0 of the shell script, and the directory, the name and the errors file are $1
    // to $3, so none of them needs quoting. exec puts the tool in the shell's place: the input
    // sent and the status waited for are then the tool's own.
    AnsweredLater(const BookFixture& book, const std::string& name)
        : errors_(scratch_.path() / "stderr")
        , child_({ "/bin/sh", "-c", "exec \"$0\" delete \"$1\" \"$2\" 2>\"$3\"", ZORVA_BOOK_PATH, book.dir().string(),
                     name, errors_.string() },
              true)
    {
    }

    // Looks 3000 times, 10 ms apart, so it gives up after a little more than 30 seconds. Call it
    // before changing the book: once the question is seen, the tool has already picked its entry.
    bool waitForTheQuestion()
    {
        for (int i = 0; i < 3000; ++i) {
            if (errors().find("[s/N] ") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // To be called once, as it closes the input and waits for the end. The errors are read only
    // after the exit, when nothing more is added to them.
    ToolTranscript answer(const std::string& line)
    {
        child_.send(line);
        child_.closeInput();
        EXPECT_TRUE(child_.readToEnd(Millis(60000)));
        ToolTranscript run;
        const auto status = child_.wait(Millis(10000));
        // -1 stands for a child that gave no status or did not exit by itself. It cannot be
        // mistaken for an exit code, which is 0 to 255.
        run.exitCode = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        for (const std::string& l : child_.lines()) {
            run.output += l + "\n";
        }
        run.errors = errors();
        return run;
    }

private:
    // Reads the file from the beginning each time. Before the shell has made it the stream does
    // not open and the result is empty, so polling may start at once.
    std::string errors() const
    {
        std::ifstream in(errors_, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }

    // The order of the members matters: errors_ is a path in scratch_, and child_ is started with
    // errors_. They are destroyed in reverse, so the directory goes last.
    ScratchDir scratch_ { "delete-later" };
    std::filesystem::path errors_;
    Child child_;
};

// Zé is at position 2 when the question is asked. Aaron and Bia move it to 4 and put Bia at 2, so
// a deletion by the remembered position would remove Bia.
TEST(DeleteAfterTheQuestion, RemovesTheEntryShownWhereOtherCopiesMovedIt)
{
    BookFixture book;
    writeOffice(book);
    AnsweredLater deletion(book, "zé");
    ASSERT_TRUE(deletion.waitForTheQuestion());
    // Two entries before it meanwhile: it is no longer at the position shown.
    ASSERT_EQ(runToolFully({ "add", book.dir().string(), "Aaron", "7" }).exitCode, 0);
    // Both adds succeed while the question is still open, which shows that the deletion does not
    // keep the lock while it waits for its answer.
    ASSERT_EQ(runToolFully({ "add", book.dir().string(), "Bia", "8" }).exitCode, 0);
    const ToolTranscript run = deletion.answer("s\n");
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output, "excluído 'Zé'\n");
    EXPECT_EQ(soundBook(book.dir()),
        (std::vector<Entry> { { "Aaron", "7" }, { "Ana", "1" }, { "Bia", "8" }, { "Jo\xE3o da Silva", "11 1234" } }));
}

// "ANA" equals the name asked for, so a deletion that simply looked the name up again after the
// answer would remove the newcomer. It must tell the entries apart, remove nothing and exit with
// 1.
TEST(DeleteAfterTheQuestion, RemovesNothingWhenAnotherCopyRemovedItFirst)
{
    BookFixture book;
    writeOffice(book);
    AnsweredLater deletion(book, "ana");
    ASSERT_TRUE(deletion.waitForTheQuestion());
    ASSERT_EQ(runToolFully({ "delete", book.dir().string(), "Ana", "--yes" }).exitCode, 0);
    // Another Ana of another slot: not the entry the question showed.
    ASSERT_EQ(runToolFully({ "add", book.dir().string(), "ANA", "2" }).exitCode, 0);
    const ToolTranscript run = deletion.answer("s\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "");
    // Only the ending is compared because the question stands before it in the same stream.
    EXPECT_TRUE(run.errors.ends_with("zorva-book: Este registro não está mais na agenda: outra cópia do programa o "
                                     "excluiu. Nada foi excluído.\n"))
        << run.errors;
    EXPECT_EQ(soundBook(book.dir()),
        (std::vector<Entry> { { "ANA", "2" }, { "Jo\xE3o da Silva", "11 1234" }, { "Z\xE9", "" } }));
}

TEST(EntryEditsAsScriptsRunThem, ManyShortLivedToolsBesideALongLivedWriterLoseNothing)
{
    BookFixture book;
    // Neither the scripts nor the checks of the writer's names touch Zeca, who must still be there
    // at the end.
    book.writeNames({ "Zeca" });
    const auto stop = book.dir() / "stop";
    Child writer({ AGENDA_DRIVER_PATH, book.dir().string(), "--random", "5", "--ops", "100000", "--prefix", "P",
        "--until", stop.string() });
    // The scripts start only when the writer reports that it is ready, so their edits really meet
    // its own.
    ASSERT_TRUE(writer.waitFor("ready", Millis(30000))) << writer.transcript();
    // Four scripts at once, each adding its names one process at a time,
    // then changing the phone of every second one and deleting every third.
    constexpr int Scripts = 4;
    constexpr int Names = 12;
    std::vector<std::thread> scripts;
    // One list for each script, made before the threads start. Each thread adds only to its own,
    // so no mutex is needed, and they are read after the join.
    std::vector<std::vector<std::string>> failures(Scripts);
    for (int s = 0; s < Scripts; ++s) {
        // s is captured by value because the loop changes it while the threads run; the rest is
        // captured by reference and outlives them through the join.
        scripts.emplace_back([&, s] {
            // Notes a failure and goes on, so that one bad run does not hide the later ones.
            // args[2] is the name, after the command and the directory.
            auto run = [&](const std::vector<std::string>& args, const std::string& expected) {
                const ToolTranscript done = runToolFully(args);
                if (done.exitCode != 0 || done.output != expected) {
                    failures[s].push_back(args[0] + " " + args[2] + ": " + done.output + done.errors);
                }
            };
            const std::string dir = book.dir().string();
            for (int i = 0; i < Names; ++i) {
                const std::string name = "S" + std::to_string(s) + "-" + std::to_string(i);
                run({ "add", dir, name, "1", "--wait", "60" }, "incluído '" + name + "': 1\n");
            }
            // The even numbers get phone 2. The expected message names the old phone too, so an
            // add whose phone was lost shows up here.
            for (int i = 0; i < Names; i += 2) {
                const std::string name = "S" + std::to_string(s) + "-" + std::to_string(i);
                run({ "set", dir, name, "2", "--wait", "60" }, "alterado '" + name + "': '1' -> '2'\n");
            }
            // Deletes 0, 3, 6 and 9. The message gives the phone that was removed, so it also
            // checks the set before it: 6 is even and must show 2, while 9 was never changed and
            // shows 1.
            for (int i = 0; i < Names; i += 3) {
                const std::string name = "S" + std::to_string(s) + "-" + std::to_string(i);
                const std::string phone = i % 2 == 0 ? "2" : "1";
                run({ "delete", dir, name, "--yes", "--wait", "60" }, "excluído '" + name + "': " + phone + "\n");
            }
        });
    }
    for (std::thread& script : scripts) {
        script.join();
    }
    // Written only after the scripts are joined, so the writer is not told to stop while one of
    // them is still working.
    std::ofstream(stop).put('\n');
    // The output is read to its end before waiting; a writer blocked on a full pipe could not
    // exit.
    EXPECT_TRUE(writer.readToEnd(Millis(60000)));
    writer.wait(Millis(10000));
    for (const auto& failed : failures) {
        for (const std::string& f : failed) {
            ADD_FAILURE() << f;
        }
    }
    std::map<std::string, std::string> phones;
    std::vector<std::string> drivers; // the long-lived writer's names, in the book's order
    // Sorts the entries by owner: names with P are the writer's by its --prefix, the scripts'
    // begin with S. The vector keeps the book's order for the ledger, which the map would replace
    // by its own.
    for (const Entry& e : soundBook(book.dir())) {
        phones[e.nome] = e.fone;
        if (e.nome.starts_with("P")) {
            drivers.push_back(e.nome);
        }
    }
    for (int s = 0; s < Scripts; ++s) {
        for (int i = 0; i < Names; ++i) {
            const std::string name = "S" + std::to_string(s) + "-" + std::to_string(i);
            // The same rules as in the scripts: multiples of 3 are gone, and of the eight left 2,
            // 4, 8 and 10 have phone 2, while 1, 5, 7 and 11 keep 1.
            if (i % 3 == 0) {
                EXPECT_FALSE(phones.count(name)) << name << " was deleted and is back";
            } else {
                // An ASSERT, since operator[] on the next line would insert a missing name with an
                // empty phone and report a misleading second failure.
                ASSERT_TRUE(phones.count(name)) << name << " was added and is gone";
                EXPECT_EQ(phones[name], i % 2 == 0 ? "2" : "1") << name;
            }
        }
    }
    EXPECT_TRUE(phones.count("Zeca"));
    // Replays the changes that the writer reported in its output and compares the outcome with its
    // names found in the book. A change that it reported but that the scripts' processes overwrote
    // comes out as a fault.
    Ledger ledger;
    ledger.apply(writer.lines());
    for (const std::string& fault : ledger.reconcile(drivers)) {
        ADD_FAILURE() << fault;
    }
    EXPECT_GT(ledger.acknowledged(), 0u) << "the long-lived writer changed nothing meanwhile";
}

} // namespace
