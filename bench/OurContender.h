#pragma once
// Our store, driven as the window drives it: each command is a click on a
// FakeWindow, through TAgenda's event handlers. The entry-by-entry
// variant is the same code with the rewrites copying one entry at a time.

#include "Agenda.h"
#include "Contender.h"
#include "EntryByEntryFileSystem.h"
#include "FakeWindow.h"

#include <optional>

class OurContender : public Contender {
public:
    // directory ends in '/'; the book must be there already.
    explicit OurContender(const std::string& directory);

    void add(const std::string& name) override;
    void prepareDelete(const std::string& name) override;
    void remove(const std::string& name) override;
    void search(const std::string& prefix) override;
    void prepareNext() override;
    void next() override;
    void startUp() override;

private:
    // Raises what the window was told if it was an error or a warning, and
    // forgets what it recorded so that nothing grows across iterations.
    void check();

    FakeWindow window_;
    std::optional<TAgenda> agenda_;
};

class EntryByEntryContender : public Contender {
public:
    explicit EntryByEntryContender(const std::string& directory)
        : store_(directory)
    {
    }

    void add(const std::string& name) override;
    void prepareDelete(const std::string& name) override { store_.prepareDelete(name); }
    void remove(const std::string& name) override;
    void search(const std::string& prefix) override;
    void prepareNext() override { store_.prepareNext(); }
    void next() override;
    void startUp() override;

private:
    OurContender store_;
    EntryByEntryFileSystem entryByEntry_;
};
