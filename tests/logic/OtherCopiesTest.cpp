// A window left open while other copies change the book: the count and the
// buttons follow with one status call on the index, the fields and the
// position the user has stay.

#include "StoreFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>

namespace {

// Records the status calls too, which TestFileSystem passes on unrecorded.
class StatusCalls : public TestFileSystem {
public:
    int lstat(const std::string& path, struct stat* info) override
    {
        calls.push_back("lstat " + std::filesystem::path(path).filename().string());
        return TestFileSystem::lstat(path, info);
    }
    int fstat(int fd, struct stat* info) override
    {
        calls.push_back("fstat");
        return TestFileSystem::fstat(fd, info);
    }
};

class OtherCopies : public StoreFixture {
protected:
    // Another copy on the same book, with a window of its own.
    FakeWindow otherWindow { book.executable() };
    TAgenda other { otherWindow };
    StatusCalls status;

    // Both copies start on a book of these names.
    void startBoth(const std::vector<std::string>& names)
    {
        start(names);
        other.FormCreate();
    }

    void otherAdds(const std::string& nome)
    {
        otherWindow.type(nome, "9");
        other.buttonAdicionaClick();
        ASSERT_TRUE(otherWindow.errors.empty());
    }

    // One look, with the calls it made.
    std::vector<std::string> look()
    {
        status.calls.clear();
        ScopedFileSystem installed(status);
        agenda.VerificaLivro();
        return status.calls;
    }

    std::map<Botao, bool> shownButtons() const { return window.buttons; }
};

const std::vector<std::string> OneStatusCall = { "lstat ZORVA.MDI" };

TEST_F(OtherCopies, AnEmptyBookThatOthersFillEnablesSearchDeleteAndNext)
{
    startBoth({});
    otherAdds("Ana");
    otherAdds("Bia");
    window.type("Carl", "55"); // the user is typing meanwhile

    EXPECT_EQ(look(), OneStatusCall);
    EXPECT_EQ(window.status, " Telefones Cadastrados: 2");
    EXPECT_TRUE(window.enabled(Botao::Procura));
    EXPECT_TRUE(window.enabled(Botao::Exclui));
    EXPECT_TRUE(window.enabled(Botao::Next)); // position 0 of 2
    EXPECT_FALSE(window.enabled(Botao::Prev));
    EXPECT_EQ(window.nome, "Carl");
    EXPECT_EQ(window.fone, "55");
    EXPECT_EQ(agenda.vista().PosAtual, 0);
    EXPECT_FALSE(agenda.vista().Registro);

    // The next command reads the book as usual.
    agenda.buttonNextClick();
    EXPECT_EQ(window.nome, "Bia");
    EXPECT_TRUE(window.errors.empty());
}

TEST_F(OtherCopies, NothingChangedMeansOneStatusCallAndNothingShown)
{
    startBoth({ "Ana", "Bia" });
    window.status = "untouched";
    window.buttons.clear();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(look(), OneStatusCall);
    }
    EXPECT_EQ(window.status, "untouched");
    EXPECT_TRUE(window.buttons.empty());

    // Another copy's change that keeps the count shows nothing either: the
    // buttons and the status depend on the count and the position only.
    other.buttonNextClick();
    otherWindow.answers = { Mb::IdYes };
    other.buttonExcluiClick();
    otherAdds("Cid");
    EXPECT_EQ(look(), OneStatusCall);
    EXPECT_EQ(window.status, "untouched");
    EXPECT_TRUE(window.buttons.empty());
}

TEST_F(OtherCopies, ABookThatShrankBelowThePositionKeepsTheEntryShown)
{
    startBoth({ "Ana", "Bia", "Cid" });
    agenda.buttonNextClick();
    agenda.buttonNextClick();
    ASSERT_EQ(window.nome, "Cid");
    otherWindow.answers = { Mb::IdYes, Mb::IdYes };
    other.buttonExcluiClick(); // Ana, shown first
    other.buttonExcluiClick(); // Bia, shown next

    EXPECT_EQ(look(), OneStatusCall);
    EXPECT_EQ(window.status, " Telefones Cadastrados: 1");
    EXPECT_FALSE(window.enabled(Botao::Next));
    EXPECT_TRUE(window.enabled(Botao::Prev)); // position 2 > 0
    EXPECT_TRUE(window.enabled(Botao::Exclui));
    EXPECT_EQ(window.nome, "Cid");
    EXPECT_EQ(agenda.vista().PosAtual, 2);

    // Delete still removes the entry shown, found again where it is now.
    window.answers = { Mb::IdYes };
    agenda.buttonExcluiClick();
    EXPECT_TRUE(book.indexNames().empty());
    EXPECT_EQ(window.status, " Telefones Cadastrados: 0");
}

TEST_F(OtherCopies, LooksNeitherDuringACommandNorBeforeTheBookWasRead)
{
    // Start-up could not read the book: there is no count to follow.
    book.writeNames({ "Ana" });
    std::filesystem::remove(book.file("ZORVA.MDF"));
    agenda.FormCreate();
    window.boxes.clear();
    window.errors.clear();
    EXPECT_TRUE(look().empty());
    EXPECT_EQ(window.status, "");

    start({ "Ana", "Bia" });
    // The delete question is a box of its own, whose messages run meanwhile.
    std::vector<std::string> duringTheQuestion { "not looked" };
    window.onBox = [&](const MessageBoxShown&) { duringTheQuestion = look(); };
    window.answers = { Mb::IdNo };
    agenda.buttonExcluiClick();
    EXPECT_TRUE(duringTheQuestion.empty());
    EXPECT_EQ(look(), OneStatusCall);
}

TEST_F(OtherCopies, AnIndexMissingForAMomentChangesNothingAndShowsNoError)
{
    start({ "Ana", "Bia" });
    const std::map<Botao, bool> before = shownButtons();
    std::filesystem::rename(book.file("ZORVA.MDI"), book.file("ZORVA.MDI.OLD"));
    EXPECT_EQ(look(), OneStatusCall);
    EXPECT_EQ(window.status, " Telefones Cadastrados: 2");
    EXPECT_EQ(shownButtons(), before);
    EXPECT_TRUE(window.errors.empty());
    EXPECT_TRUE(window.boxes.empty());
}

} // namespace
