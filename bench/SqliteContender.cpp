/*
 * Runs the benchmark's commands as single SQL statements on a database that create() must have
 * built first. Each command takes its connection from connection(), which opens one when none is
 * held, runs a Statement on it and then calls endCommand(), which may close it again. Statements
 * must be gone by then, because sqlite3_close refuses a connection that still has unfinalized
 * ones. The name in shown_ carries the place in the book from startUp() or search() to next().
 */
#include "SqliteContender.h"

#include "BenchBook.h"
#include "Collation.h"

#include <filesystem>
#include <initializer_list>
#include <sqlite3.h>
#include <stdexcept>

namespace {

// SQLite passes lengths in bytes and no terminating zero, so the views are built from both. The
// index is stored in this order: a connection comparing otherwise would miss entries that are
// there.
int compareNames(void*, int lengthA, const void* a, int lengthB, const void* b)
{
    return ComparaNomes(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(lengthA)),
        std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(lengthB)));
}

} // namespace

class SqliteConnection {
public:
    SqliteConnection(const std::string& path, int flags, const char* synchronous = "FULL")
    {
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            fail("open");
        }
        // The database file keeps only the collation's name, so every connection registers the
        // function before a statement that compares names; without it SQLite reports no such
        // collation sequence.
        if (sqlite3_create_collation(db_, "agenda", SQLITE_UTF8, nullptr, compareNames) != SQLITE_OK) {
            fail("collation");
        }
        // Unlike the WAL journal mode, this setting is not kept in the file and has to be made at
        // each open.
        exec((std::string("PRAGMA synchronous=") + synchronous).c_str());
    }
    ~SqliteConnection() { sqlite3_close(db_); }
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    sqlite3* handle() const { return db_; }
    void exec(const char* sql)
    {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            fail(sql);
        }
    }
    [[noreturn]] void fail(const std::string& what) const
    {
        // The handle is null only when SQLite could not allocate it, and then there is no message
        // to ask for.
        throw std::runtime_error("sqlite " + what + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory"));
    }

private:
    sqlite3* db_ = nullptr;
};

namespace {

// One prepared statement with its texts bound.
class Statement {
public:
    Statement(SqliteConnection& connection, const char* sql, std::initializer_list<std::string_view> texts)
        : connection_(connection)
    {
        if (sqlite3_prepare_v2(connection.handle(), sql, -1, &statement_, nullptr) != SQLITE_OK) {
            connection.fail(sql);
        }
        bind(texts);
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // The texts must outlive the next step.
    void bind(std::initializer_list<std::string_view> texts)
    {
        // SQLite refuses to bind to a statement that was stepped and not reset; this lets create()
        // use one insert for all its names.
        sqlite3_reset(statement_);
        // Parameters count from 1, while the result columns that text() takes count from 0.
        int column = 1;
        for (std::string_view text : texts) {
            sqlite3_bind_text(statement_, column++, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        }
    }
    // True while there is a row.
    bool step()
    {
        const int result = sqlite3_step(statement_);
        if (result != SQLITE_ROW && result != SQLITE_DONE) {
            connection_.fail("step");
        }
        return result == SQLITE_ROW;
    }
    std::string text(int column) const
    {
        // The text is asked for before its length, so that the length is that of the UTF-8 form
        // returned.
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
    }

private:
    SqliteConnection& connection_;
    sqlite3_stmt* statement_ = nullptr;
};

// Without the create flag a wrong path fails to open instead of leaving an empty database there.
constexpr int ReadWrite = SQLITE_OPEN_READWRITE;

} // namespace

SqliteContender::SqliteContender(std::string path, Mode mode)
    : path_(std::move(path))
    , mode_(mode)
{
    startUp();
}

SqliteContender::~SqliteContender() = default;

void SqliteContender::create(
    const std::string& path, const std::vector<std::string>& sortedNames, const char* journalMode)
{
    // A log or journal left by an earlier database of this name could be replayed into the new
    // one. Removing a file that does not exist is no error.
    for (const char* suffix : { "", "-wal", "-shm", "-journal" }) {
        std::filesystem::remove(path + suffix);
    }
    SqliteConnection db(path, ReadWrite | SQLITE_OPEN_CREATE);
    db.exec((std::string("PRAGMA journal_mode=") + journalMode).c_str());
    db.exec("PRAGMA synchronous=OFF"); // the build only; flushed once at its end
    db.exec("CREATE TABLE agenda(nome TEXT NOT NULL COLLATE agenda, fone TEXT NOT NULL)");
    db.exec("CREATE UNIQUE INDEX agenda_nome ON agenda(nome)");
    // One transaction for the whole load, as each insert would otherwise be a commit of its own.
    // The journal mode has to be set before it, since it cannot change inside one.
    db.exec("BEGIN");
    Statement insert(db, "INSERT INTO agenda(nome, fone) VALUES(?1, ?2)", {});
    for (const std::string& name : sortedNames) {
        const std::string phone = BookNames::phoneOf(name);
        insert.bind({ name, phone });
        insert.step();
    }
    // The count the status line shows, kept by the changes themselves, as a
    // program that shows it at every start would keep it: count(*) reads
    // the whole table.
    db.exec("CREATE TABLE agenda_count(n INTEGER NOT NULL)");
    // The triggers are made after the rows are in, so they do not count these again: three names
    // start at 3, and the next add makes it 4.
    db.exec(("INSERT INTO agenda_count VALUES(" + std::to_string(sortedNames.size()) + ")").c_str());
    db.exec("CREATE TRIGGER agenda_added AFTER INSERT ON agenda BEGIN UPDATE agenda_count SET n = n + 1; END");
    db.exec("CREATE TRIGGER agenda_deleted AFTER DELETE ON agenda BEGIN UPDATE agenda_count SET n = n - 1; END");
    db.exec("COMMIT");
}

void SqliteContender::switchJournal(const std::string& path, const char* journalMode)
{
    // A database can leave WAL only while no other connection has it open.
    SqliteConnection db(path, ReadWrite);
    db.exec((std::string("PRAGMA journal_mode=") + journalMode).c_str());
}

SqliteConnection& SqliteContender::connection()
{
    if (!db_) {
        // EXTRA also flushes the directory once the rollback journal is
        // deleted: a journal that came back after a power cut would undo
        // the last change, which had been reported done.
        db_ = std::make_unique<SqliteConnection>(path_, ReadWrite, mode_ == Mode::Rollback ? "EXTRA" : "FULL");
    }
    return *db_;
}

void SqliteContender::endCommand()
{
    // Closing the last connection to a WAL database also checkpoints the log and deletes it, so in
    // this mode that work is part of the command.
    if (mode_ == Mode::Reopened) {
        db_.reset();
    }
}

void SqliteContender::add(const std::string& name)
{
    // The bound texts are not copied; they last until the end of this full expression, which
    // includes the step and the finalizing.
    Statement(connection(), "INSERT INTO agenda(nome, fone) VALUES(?1, ?2)", { name, BookNames::phoneOf(name) }).step();
    endCommand();
}

void SqliteContender::remove(const std::string& name)
{
    SqliteConnection& db = connection();
    Statement(db, "DELETE FROM agenda WHERE nome = ?1", { name }).step();
    // Read before endCommand() can close the handle. It counts rows the DELETE itself removed, not
    // the trigger's update: 1 for a name found, 0 for none.
    const int changes = sqlite3_changes(db.handle());
    endCommand();
    if (changes != 1) {
        throw std::runtime_error("sqlite: no entry " + name);
    }
}

// Shows the first name at or after the prefix in the collation's order, which need not begin with
// it; a prefix past the last name throws.
void SqliteContender::search(const std::string& prefix)
{
    {
        Statement found(
            connection(), "SELECT nome, fone FROM agenda WHERE nome >= ?1 ORDER BY nome LIMIT 1", { prefix });
        if (!found.step()) {
            throw std::runtime_error("sqlite: nothing from " + prefix);
        }
        shown_ = found.text(0);
    }
    endCommand();
}

void SqliteContender::prepareNext()
{
    if (shown_.empty()) {
        startUp();
    }
}

void SqliteContender::next()
{
    {
        Statement following(
            connection(), "SELECT nome, fone FROM agenda WHERE nome > ?1 ORDER BY nome LIMIT 1", { shown_ });
        // The bound text points into shown_, which is replaced only after the step is done and the
        // new name copied out.
        shown_ = following.step() ? following.text(0) : std::string();
    }
    endCommand();
}

// A kept connection is made anew: start-up is when a program opens it.
void SqliteContender::startUp()
{
    db_.reset();
    {
        SqliteConnection& db = connection();
        Statement count(db, "SELECT n FROM agenda_count", {});
        count.step();
        Statement first(db, "SELECT nome, fone FROM agenda ORDER BY nome LIMIT 1", {});
        shown_ = first.step() ? first.text(0) : std::string();
    }
    endCommand();
}
