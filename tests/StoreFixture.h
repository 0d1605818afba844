#pragma once
// The fixture of the window logic's tests: a book directory made byte by
// byte, a fake window beside it, TAgenda over them, a file system that
// records and fails calls, and the commands as a user gives them.

#include "Agenda.h"
#include "BookFixture.h"
#include "FakeWindow.h"
#include "TestFileSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

class StoreFixture : public ::testing::Test {
protected:
    explicit StoreFixture(LockTiming timing = {})
        : agenda(window, timing)
    {
    }

    // Writes a book of these names (slot i for name i) and starts on it.
    void start(const std::vector<std::string>& names);
    // Types into the fields and clicks.
    void add(const std::string& nome, const std::string& fone = "1");
    void search(const std::string& nome);
    // Searches for nome, which must then be shown, and deletes it (the
    // question is answered as window.answers says, Yes by default).
    void showAndDelete(const std::string& nome);
    // Whether the index names nome.
    bool added(const std::string& nome) const;

    // The calls ("op file") a command makes.
    std::vector<std::string> callsWhile(const std::function<void()>& command);
    static bool uses(const std::vector<std::string>& calls, const std::string& call);
    static long indexOf(const std::vector<std::string>& calls, const std::string& call);
    // The index positions a command probes before it begins to change the
    // book, for books made by start().
    std::vector<long> probesOf(const std::function<void()>& command);

    BookFixture book;
    FakeWindow window { book.executable() };
    TAgenda agenda;
    TestFileSystem files;
};
