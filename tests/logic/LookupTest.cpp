// Add and Search: the binary search over the index, the duplicate rule and
// the messages, over the book Ana, Bruno, Carla, Davi, Eva.

#include "BookFixture.h"
#include "StoreFixture.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Clicks Add and Search over five sorted names, whose places 0 to 4 in the index are the positions
// the tests expect. Table rows give the typed text and the outcome, and each row is checked
// against the boxes, the fields and the position. Add changes the book, so its rows each start
// from a rewritten one, while the Search rows share a single book. Once installed, the files
// object records reads and can make chosen operations fail.
const std::vector<std::string> FiveNames = { "Ana", "Bruno", "Carla", "Davi", "Eva" };

struct Lookup : StoreFixture {
    void SetUp() override { start(FiveNames); }
};

} // namespace

TEST_F(Lookup, AddPlacesANameInOrderOrRefusesADuplicate)
{
    struct Case {
        const char* name;
        std::string typed;
        std::vector<long> probes; // the records read, in order; empty: not checked
        // Empty means the name is refused as a duplicate; posAtual is then the place of the entry
        // already there.
        std::optional<int> insertedAt;
        int posAtual;
        std::string fieldAfter;
    };
    // For Beto, Carla at 2 and Bruno at 1 sort after it and Ana at 0 before it, so it goes in at
    // 1. Case is ignored when names are compared, but an accent makes a different name. A leading
    // blank counts and sorts before the letters.
    const Case cases[] = {
        { "Beto between Ana and Bruno", "Beto", { 2, 1, 0 }, 1, 1, "Beto" },
        // 4 is probed twice; its record is read once.
        { "Ze after everyone", "Z\xE9", { 2, 3, 4 }, 5, 5, "Z\xE9" },
        { "Aaron before everyone", "Aaron", {}, 0, 0, "Aaron" },
        { "ana is Ana", "ana", {}, std::nullopt, 0, "ana" },
        { "ANA is Ana", "ANA", {}, std::nullopt, 0, "ANA" },
        { "Ana with an acute goes right after Ana", "\xC1na", {}, 1, 1, "\xC1na" },
        { "Carla is refused at the first probe", "Carla", { 2 }, std::nullopt, 2, "Carla" },
        { "trailing blanks are cut, then refused", "Bruno   ", {}, std::nullopt, 1, "Bruno" },
        { "leading blanks stay", " Ana", {}, 0, 0, " Ana" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        book.writeNames(FiveNames);
        // Loads the rewritten book, so an insertion from the row before does not carry over.
        agenda.FormCreate();
        window.boxes.clear();
        window.type(c.typed, "99");
        auto probes = probesOf([&] { agenda.buttonAdicionaClick(); });
        if (!c.probes.empty()) {
            EXPECT_EQ(probes, c.probes);
        }
        std::vector<std::string> expected = FiveNames;
        if (c.insertedAt) {
            // The name is stored as the field shows it afterwards. For Ze the place is 5, which is
            // the end of the list, so it is appended.
            expected.insert(expected.begin() + *c.insertedAt, c.fieldAfter);
            EXPECT_TRUE(window.boxes.empty());
            EXPECT_EQ(window.status, " Telefones Cadastrados: 6");
        } else {
            ASSERT_EQ(window.boxes.size(), 1u);
            EXPECT_EQ(window.boxes[0].texto, "Este nome já está cadastrado");
            EXPECT_EQ(window.boxes[0].titulo, "Aviso");
            EXPECT_EQ(window.boxes[0].flags, 0x2010u);
        }
        EXPECT_EQ(book.indexNames(), expected);
        EXPECT_EQ(agenda.vista().PosAtual, c.posAtual);
        EXPECT_EQ(window.nome, c.fieldAfter);
        EXPECT_EQ(window.fone, "99");
        EXPECT_TRUE(window.errors.empty());
        // Holds for refused names too, so a duplicate must not leave the lock behind.
        EXPECT_FALSE(book.exists("NOREC.REC"));
    }
}

TEST_F(Lookup, SearchShowsTheFirstEntryFromTheTextTyped)
{
    struct Case {
        std::string typed;
        std::string shown;
        int position;
        bool notFound;
    };
    // A row counts as found when the shown name begins with the typed text, ignoring case and
    // trailing blanks. Dz falls between Davi and Eva, so Eva is shown with the box. Zz lies past
    // everyone and falls back to the last entry, 4, and 0 sorts before Ana.
    const Case cases[] = {
        { "Br", "Bruno", 1, false },
        { "C", "Carla", 2, false },
        { "A", "Ana", 0, false },
        { "Zz", "Eva", 4, true },
        { "Dz", "Eva", 4, true },
        { "davi", "Davi", 3, false },
        { "EVA", "Eva", 4, false },
        { "Bruno  ", "Bruno", 1, false },
        { "0", "Ana", 0, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        window.boxes.clear();
        window.type(c.typed, "typed");
        agenda.buttonProcuraClick();
        EXPECT_EQ(window.nome, c.shown);
        // The typed phone must give way to the one stored with the entry.
        EXPECT_EQ(window.fone, "tel " + c.shown);
        EXPECT_EQ(agenda.vista().PosAtual, c.position);
        if (c.notFound) {
            ASSERT_EQ(window.boxes.size(), 1u);
            EXPECT_EQ(window.boxes[0].texto, "Nome não encontrado");
            EXPECT_EQ(window.boxes[0].titulo, "Aviso");
            EXPECT_EQ(window.boxes[0].flags, 0x2010u);
        } else {
            EXPECT_TRUE(window.boxes.empty());
        }
        // Position 0 has nothing before it and position 4 nothing after it.
        EXPECT_EQ(window.enabled(Botao::Prev), c.position > 0);
        EXPECT_EQ(window.enabled(Botao::Next), c.position < 4);
    }
    EXPECT_TRUE(window.errors.empty());
    EXPECT_EQ(book.indexNames(), FiveNames);
}

TEST_F(Lookup, SearchTakesNoLockAndWritesNothing)
{
    const auto before = book.bytes("ZORVA.MDI");
    window.type("Carla");
    // Touching the lock, writing or renaming fails with EPERM, so a search that tried one of them
    // would be caught by the checks below.
    files.failure = [](const std::string& op, const std::string& file) {
        return (file == "NOREC.REC" || op == "pwrite" || op == "rename") ? EPERM : 0;
    };
    ScopedFileSystem installed(files);
    agenda.buttonProcuraClick();
    EXPECT_TRUE(window.errors.empty());
    EXPECT_EQ(window.nome, "Carla");
    EXPECT_EQ(book.bytes("ZORVA.MDI"), before);
}

TEST_F(Lookup, SearchFindsTheSameNameWithAnotherAccentButSaysSo)
{
    book.writeNames({ "Ana", "Jo\xE3o", "Pedro" });
    agenda.FormCreate();
    window.type("Jo\xE1o"); // Joáo
    agenda.buttonProcuraClick();
    EXPECT_EQ(window.nome, "Jo\xE3o");
    // The nearest entry is shown, but bytes E1 and E3 are different letters, so it does not count
    // as a match.
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].texto, "Nome não encontrado");
}

TEST_F(Lookup, AnEmptyNameIsRefusedBeforeAnySearch)
{
    for (const std::string typed : { "", "   " }) {
        SCOPED_TRACE("'" + typed + "'");
        window.boxes.clear();
        window.focusRequests = 0;
        // Both buttons must refuse alike, so they go through the same checks by way of member
        // pointers.
        for (auto click : { &TAgenda::buttonAdicionaClick, &TAgenda::buttonProcuraClick }) {
            window.type(typed, "123");
            // Reads pile up across clicks, so the list is emptied to judge this click alone.
            files.reads.clear();
            {
                ScopedFileSystem installed(files);
                (agenda.*click)();
            }
            EXPECT_TRUE(files.reads.empty());
            EXPECT_EQ(window.nome, "");
        }
        // One box from each of the two clicks.
        ASSERT_EQ(window.boxes.size(), 2u);
        EXPECT_EQ(window.boxes[0].texto, "Você deve digitar um nome");
        EXPECT_EQ(window.boxes[0].titulo, "Aviso!");
        EXPECT_EQ(window.boxes[0].flags, 0x2010u);
        EXPECT_EQ(window.focusRequests, 2);
    }
    EXPECT_EQ(book.indexNames(), FiveNames);
    EXPECT_FALSE(book.exists("NOREC.REC"));
}

// Builds its own objects because the Lookup fixture fills the book in SetUp.
TEST(LookupEmptyBook, AddStoresTheFirstEntryAtSlotZero)
{
    BookFixture book;
    FakeWindow window(book.executable());
    TAgenda agenda(window);
    agenda.FormCreate();
    window.type("Ana", "123");
    agenda.buttonAdicionaClick();
    EXPECT_EQ(book.index(), std::vector<std::int32_t> { 0 });
    EXPECT_EQ(book.record(0).nome, "Ana");
    EXPECT_EQ(book.record(0).fone, "123");
    EXPECT_EQ(window.status, " Telefones Cadastrados: 1");
    EXPECT_TRUE(window.enabled(Botao::Procura));
    EXPECT_TRUE(window.enabled(Botao::Exclui));
    // The only entry is both first and last, so there is nowhere to move, though it can be
    // searched for and deleted.
    EXPECT_FALSE(window.enabled(Botao::Next));
    EXPECT_FALSE(window.enabled(Botao::Prev));
}
