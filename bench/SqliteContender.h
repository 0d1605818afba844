#pragma once
// The same book in SQLite: one table of name and phone, the name under our
// collation (registered as "agenda", calling ComparaNomes) with a unique
// index. Each command opens the database and closes it again, as our
// commands open and close their files, in SQLite's durable setting for
// this use: journal_mode=WAL (kept in the file), synchronous=FULL (set at
// each open).

#include "Contender.h"

#include <string>
#include <vector>

class SqliteContender : public Contender {
public:
    explicit SqliteContender(std::string path);
    // A new database at path holding these names, each with its phone.
    static void create(const std::string& path, const std::vector<std::string>& sortedNames);

    void add(const std::string& name) override;
    void remove(const std::string& name) override;
    void search(const std::string& prefix) override;
    void prepareNext() override;
    void next() override;
    void startUp() override;

private:
    std::string path_;
    // The entry shown; empty after browsing past the last one.
    std::string shown_;
};
