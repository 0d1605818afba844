#pragma once
// The same book in SQLite: one table of name and phone, the name under our
// collation (registered as "agenda", calling ComparaNomes) with a unique
// index, and the entry count in a table of its own, kept by triggers, so
// that start-up reads it without counting the table. Three ways of using
// it:
//   KeptOpen    one connection for the program's life, journal_mode=WAL,
//               synchronous=FULL: what a program on a local disk would do;
//   Rollback    one connection kept open, journal_mode=DELETE,
//               synchronous=EXTRA: the mode that works for a book shared by
//               several machines (WAL needs memory shared on one host), with
//               the durability ours promises (every commit on the disk, the
//               journal's removal too);
//   Reopened    the WAL database opened and closed by each command, as our
//               commands open and close their files (synchronous=FULL).
// The journal mode is kept in the database file, so each mode but Reopened
// has a file of its own (see journalModeOf).

#include "Contender.h"

#include <memory>
#include <string>
#include <vector>

class SqliteConnection;

class SqliteContender : public Contender {
public:
    enum class Mode { KeptOpen, Rollback, Reopened };

    SqliteContender(std::string path, Mode mode);
    ~SqliteContender() override;
    // A new database at path holding these names, each with its phone, in
    // the journal mode given ("WAL", "DELETE").
    static void create(const std::string& path, const std::vector<std::string>& sortedNames, const char* journalMode);
    static void switchJournal(const std::string& path, const char* journalMode);

    void add(const std::string& name) override;
    void remove(const std::string& name) override;
    void search(const std::string& prefix) override;
    void prepareNext() override;
    void next() override;
    void startUp() override;

private:
    // The connection kept open, or a new one for this command.
    SqliteConnection& connection();
    void endCommand();

    std::string path_;
    Mode mode_;
    std::unique_ptr<SqliteConnection> db_;
    // The entry shown; empty after browsing past the last one.
    std::string shown_;
};
