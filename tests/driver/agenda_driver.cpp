// agenda_driver: runs the store's commands against a book directory without a
// window, for the tests that run the program as real processes (killed at
// random, many at once, over a network file system, on a full disk, ...).
// It reads through the window's logic and changes the book through the
// book's own interface (Book::add, Book::remove), as every front end does.
// It is a test tool, not installed and not meant for users.
//
// Usage:
//   agenda_driver DIR (--script FILE|- | --random SEED --ops N --prefix P [--reader])
//                 [--stale-ms MS] [--poll-ms MS] [--ask-ms MS] [--until FILE]
//                 [--tell-passes]
//
//   DIR            the book's directory; the store sees the program as the
//                  executable DIR/agenda (which need not exist).
//   --script FILE  runs the commands of FILE, one a line; "-" reads stdin
//                  (a line is run as soon as it arrives).
//   --random SEED  runs N commands drawn from SEED. A writer (the default)
//                  adds new names "P<8 letters>" and deletes names starting
//                  with P, those it found in the book at the start and those
//                  it added; with --reader it searches and browses only.
//   --until FILE   (random mode) stops early once FILE exists.
//   --stale-ms MS  how long a lock that cannot be proven dead must stay
//                  unchanged before it is broken (default 600000).
//   --poll-ms MS   how often a waiting copy tries the lock again (default 10).
//   --ask-ms MS    how long a waiting copy waits before it asks whether to
//                  break the lock (default 3600000); it answers No.
//   --tell-passes  tells each pass of a wait for the lock ("pass").
//
// Script commands (fields of add separated by a TAB):
//   add NAME<TAB>PHONE  Add with these field texts
//   search PREFIX       Search
//   next | prev         Next, Previous
//   first               shows the first entry again (as at start-up)
//   delete NAME         Search for NAME; if the entry shown is exactly NAME,
//                       Delete it (the question is answered Yes)
//   list                shows the first entry, then Next while it is enabled
//   hold MS             takes the writer lock, keeps it MS ms, releases it
//   sleep MS            pauses
//   Empty lines and lines starting with '#' are skipped.
//
// Output, one line per event, written at once (so the output of a driver
// killed with SIGKILL is exact up to the kill):
//   ready                          start-up done (the book opened or made)
//   begin add NAME | begin delete NAME   a change is about to start
//   ack add NAME       the Add ended without an error and without the
//                      duplicate warning: the entry is in the book
//   refused add NAME   the duplicate warning came
//   failed add NAME    an error box came (listed just before)
//   ack delete NAME    the entry shown was NAME, Delete ended without error
//                      or warning, and a new Search no longer finds NAME
//   gone delete NAME   NAME was not in the book (nothing deleted)
//   failed delete NAME an error box came, or NAME was still found afterwards
//   found NAME         Search ended showing NAME
//   at NAME            next/prev/first ended showing NAME ("at" alone: empty)
//   entry NAME<TAB>PHONE ... end list COUNT
//   box TITLE: TEXT    a message box (line breaks shown as \n)
//   error TEXT         the error box
//   check error TEXT   the error box of a Search the driver made to check a
//                      delete (the book may have become empty meanwhile)
//   waiting            this command found another copy's lock and waits
//   pass               (--tell-passes) one more try of the lock while waiting
//   enabled            the window was enabled again after waiting
//   held | releasing | released   the hold command's steps
//   done               the script or the random stream ended
// The exit code is 0 unless the command line is wrong (2).

#include "Agenda.h"
#include "Book.h"
#include "EInOutError.h"
#include "EsperaPelaTrava.h"
#include "FakeWindow.h"
#include "Mensagens.h"
#include "ShareClient.h"
#include "WriteAll.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

void emit(const std::string& text)
{
    writeAll(STDOUT_FILENO, text + "\n");
}

std::string oneLine(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// The fake window, telling each box, error and wait as it happens.
class DriverWindow : public FakeWindow {
public:
    using FakeWindow::FakeWindow;

    int CaixaMensagem(const std::string& texto, const std::string& titulo, unsigned flags) override
    {
        emit("box " + titulo + ": " + oneLine(texto));
        int answer = FakeWindow::CaixaMensagem(texto, titulo, flags);
        // Never break a lock on the user's word: a test waits instead.
        return titulo == Mensagem::TituloAgendaEmUso ? Mb::IdNo : answer;
    }
    void MostraErro(const std::string& texto) override
    {
        emit((checking ? "check error " : "error ") + texto);
        FakeWindow::MostraErro(texto);
    }
    void ProcessaMensagens() override
    {
        if (!waitingTold_) {
            waitingTold_ = true;
            emit("waiting");
        }
        if (tellPasses) {
            emit("pass");
        }
        FakeWindow::ProcessaMensagens();
    }
    void HabilitaJanela(bool habilitada) override
    {
        FakeWindow::HabilitaJanela(habilitada);
        if (habilitada && waitingTold_) {
            emit("enabled");
        }
    }
    // A new command: its first wait is told again.
    void newCommand() { waitingTold_ = false; }

    // While the driver searches to check a change of its own.
    bool checking = false;
    bool tellPasses = false;

private:
    bool waitingTold_ = false;
};

struct Options {
    std::string dir;
    std::string script;
    bool random = false;
    unsigned long seed = 0;
    long ops = 0;
    std::string prefix;
    bool reader = false;
    std::string until;
    bool tellPasses = false;
    LockTiming timing;
};

class Driver {
public:
    explicit Driver(const Options& options)
        : options_(options)
        , window_(options.dir + "/agenda")
        , agenda_(window_, options.timing)
    {
        window_.tellPasses = options.tellPasses;
    }

    // Random mode tells "ready" itself, once it has looked at the book.
    void start(bool tellReady = true)
    {
        agenda_.FormCreate();
        if (tellReady) {
            emit("ready");
        }
    }

    // Changes the book through its own interface, as the window does: a
    // refusal of the book's share is a warning, another copy's lock is
    // waited for with the window disabled, and an error goes to the error
    // box. Whether the change ran.
    // Whether the book may be changed here; if not, the warning is shown.
    bool mayChange()
    {
        try {
            refuseChangesOnUnsafeClient(agenda_.diretorio());
            return true;
        } catch (const EUnsafeShareClient& refusal) {
            window_.CaixaMensagem(Mensagem::DoErro(refusal), Mensagem::TituloAviso, Mb::Aviso);
            return false;
        }
    }

    bool change(const std::function<void(Book&)>& alteration)
    {
        if (!mayChange()) {
            return false;
        }
        try {
            Ampulheta ampulheta(window_);
            EsperaPelaTrava waiter(window_);
            auto lock = WriterLock::acquire(agenda_.diretorio(), waiter, options_.timing);
            if (!lock) {
                return false;
            }
            Book::change(agenda_.diretorio(), *lock, alteration);
            return true;
        } catch (const EInOutError& error) {
            window_.MostraErro(Mensagem::DoErro(error));
        } catch (const std::exception& error) {
            window_.MostraErro(error.what());
        }
        return false;
    }

    bool add(const std::string& nome, const std::string& fone)
    {
        emit("begin add " + nome);
        window_.newCommand();
        TRegistro record;
        record.setNome(nome);
        record.setFone(fone);
        AddResult added;
        if (!change([&](Book& book) { added = book.add(record); })) {
            emit("failed add " + nome);
            return false;
        }
        if (added.outcome == AddResult::Outcome::Duplicate) {
            window_.CaixaMensagem(Mensagem::NomeDuplicado, Mensagem::TituloAviso, Mb::Aviso);
            emit("refused add " + nome);
            return false;
        }
        emit("ack add " + nome);
        return true;
    }

    // Searches; returns whether the command ended without an error box.
    bool search(const std::string& texto, bool tell = true)
    {
        window_.newCommand();
        window_.type(texto, "");
        const std::size_t errors = window_.errors.size();
        agenda_.buttonProcuraClick();
        if (window_.errors.size() != errors) {
            return false;
        }
        if (tell) {
            emit("found " + window_.nome);
        }
        return true;
    }

    // Whether a Search for nome shows exactly nome. An index that shrinks or
    // a slot reused while the search reads it (other copies change the book
    // meanwhile) can mislead one search, so a miss is tried again.
    bool present(const std::string& nome)
    {
        struct Checking {
            DriverWindow& window;
            explicit Checking(DriverWindow& w)
                : window(w)
            {
                window.checking = true;
            }
            ~Checking() { window.checking = false; }
        } checking(window_);
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (search(nome, false) && window_.nome == nome) {
                return true;
            }
        }
        return false;
    }

    // 1: deleted, 0: not in the book, -1: failed.
    int remove(const std::string& nome)
    {
        emit("begin delete " + nome);
        if (!present(nome)) {
            emit("gone delete " + nome);
            return 0;
        }
        window_.newCommand();
        // The entry the search showed, as the window would delete it.
        const Vista& shown = agenda_.vista();
        const ShownEntry entry { shown.PosAtual, shown.Registro->slot, shown.Registro->nome };
        if (!mayChange()) {
            emit("failed delete " + nome);
            return -1;
        }
        RemoveResult removed;
        const bool confirmed
            = window_.CaixaMensagem(Mensagem::PerguntaExclusao, Mensagem::TituloExclusao, Mb::Pergunta) == Mb::IdYes;
        if (confirmed && !change([&](Book& book) { removed = book.remove(entry); })) {
            emit("failed delete " + nome);
            return -1;
        }
        if (confirmed && removed.outcome == RemoveResult::Outcome::NotFound) {
            window_.CaixaMensagem(Mensagem::RegistroJaExcluido, Mensagem::TituloAviso, Mb::Aviso);
            emit("gone delete " + nome); // another copy deleted it first
            return 0;
        }
        if (present(nome)) {
            emit("failed delete " + nome);
            return -1;
        }
        emit("ack delete " + nome);
        return 1;
    }

    void browse(int passo)
    {
        window_.newCommand();
        const std::size_t errors = window_.errors.size();
        if (passo > 0) {
            agenda_.buttonNextClick();
        } else if (passo < 0) {
            agenda_.buttonPrevClick();
        } else {
            agenda_.FormCreate();
        }
        if (window_.errors.size() == errors) {
            emit(window_.nome.empty() && window_.fone.empty() ? "at" : "at " + window_.nome);
        }
    }

    void list()
    {
        window_.newCommand();
        const std::size_t errors = window_.errors.size();
        agenda_.FormCreate();
        long count = 0;
        if (window_.errors.size() == errors && window_.buttons[Botao::Exclui]) {
            for (;;) {
                emit("entry " + window_.nome + "\t" + window_.fone);
                ++count;
                if (!stepNext()) {
                    break;
                }
            }
        }
        emit("end list " + std::to_string(count));
    }

    // Next, if it is enabled; whether it showed the next entry.
    bool stepNext()
    {
        if (!window_.buttons[Botao::Next]) {
            return false;
        }
        const std::size_t errors = window_.errors.size();
        agenda_.buttonNextClick();
        return window_.errors.size() == errors;
    }

    void hold(long ms)
    {
        window_.newCommand();
        Ampulheta ampulheta(window_);
        EsperaPelaTrava waiter(window_);
        auto lock = WriterLock::acquire(agenda_.diretorio(), waiter, options_.timing);
        if (!lock) {
            return;
        }
        emit("held");
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        emit("releasing");
        lock.reset();
        emit("released");
    }

    // The names starting with prefix, as Search and Next show them.
    std::vector<std::string> namesStartingWith(const std::string& prefix)
    {
        std::vector<std::string> names;
        // Search is disabled while the book is empty.
        if (!window_.buttons[Botao::Procura] || !search(prefix, false)) {
            return names;
        }
        while (window_.nome.compare(0, prefix.size(), prefix) == 0) {
            if (names.empty() || names.back() != window_.nome) {
                names.push_back(window_.nome);
            }
            if (!stepNext()) {
                break;
            }
        }
        return names;
    }

    void runLine(const std::string& line)
    {
        if (line.empty() || line[0] == '#') {
            return;
        }
        const auto space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
        if (command == "add") {
            const auto tab = argument.find('\t');
            add(argument.substr(0, tab), tab == std::string::npos ? "" : argument.substr(tab + 1));
        } else if (command == "search") {
            search(argument);
        } else if (command == "next") {
            browse(+1);
        } else if (command == "prev") {
            browse(-1);
        } else if (command == "first") {
            browse(0);
        } else if (command == "delete") {
            remove(argument);
        } else if (command == "list") {
            list();
        } else if (command == "hold") {
            hold(std::atol(argument.c_str()));
        } else if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argument.c_str())));
        } else {
            emit("unknown " + line);
        }
    }

    void runScript(std::istream& in)
    {
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            runLine(line);
        }
    }

    void runRandom()
    {
        std::mt19937_64 random(options_.seed);
        auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
        auto letters = [&](int n) {
            std::string text;
            for (int i = 0; i < n; ++i) {
                text += static_cast<char>('a' + below(26));
            }
            return text;
        };
        std::vector<std::string> mine;
        std::set<std::string> known;
        if (!options_.reader) {
            for (const std::string& nome : namesStartingWith(options_.prefix)) {
                if (known.insert(nome).second) {
                    mine.push_back(nome);
                }
            }
        }
        emit("ready");
        for (long op = 0; op < options_.ops; ++op) {
            if (!options_.until.empty() && access(options_.until.c_str(), F_OK) == 0) {
                break;
            }
            const std::size_t dice = below(100);
            if (options_.reader) {
                if (dice < 40) {
                    search(options_.prefix + letters(static_cast<int>(below(3))));
                } else if (dice < 70) {
                    // Like a user, only through the buttons that are enabled.
                    if (window_.buttons[Botao::Next]) {
                        browse(+1);
                    }
                } else if (dice < 85) {
                    if (window_.buttons[Botao::Prev]) {
                        browse(-1);
                    }
                } else if (dice < 95) {
                    browse(0);
                } else {
                    list();
                }
            } else if (dice < 60 || mine.empty()) {
                std::string nome = options_.prefix + letters(8);
                if (known.count(nome) != 0) {
                    continue;
                }
                if (add(nome, std::to_string(below(100000000)))) {
                    known.insert(nome);
                    mine.push_back(nome);
                }
            } else {
                const std::size_t which = below(mine.size());
                const std::string nome = mine[which];
                if (remove(nome) >= 0) {
                    mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(which));
                    known.erase(nome);
                }
            }
        }
    }

private:
    const Options& options_;
    DriverWindow window_;
    TAgenda agenda_;
};

[[noreturn]] void usage(const std::string& why)
{
    std::cerr << "agenda_driver: " << why << "\n"
              << "usage: agenda_driver DIR (--script FILE|- | --random SEED --ops N --prefix P [--reader])\n"
              << "                     [--stale-ms MS] [--poll-ms MS] [--ask-ms MS] [--until FILE]\n"
              << "                     [--tell-passes]\n";
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    options.timing.pollInterval = std::chrono::milliseconds(10);
    options.timing.staleAge = std::chrono::minutes(10);
    options.timing.askAfter = std::chrono::hours(1);
    if (argc < 2) {
        usage("no book directory");
    }
    options.dir = argv[1];
    while (!options.dir.empty() && options.dir.size() > 1 && options.dir.back() == '/') {
        options.dir.pop_back();
    }
    bool haveScript = false;
    for (int i = 2; i < argc; ++i) {
        const std::string flag = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage(flag + " needs a value");
            }
            return argv[++i];
        };
        auto number = [&]() {
            const std::string text = value();
            char* end = nullptr;
            const long n = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || n < 0) {
                usage(flag + ": not a number: " + text);
            }
            return n;
        };
        if (flag == "--script") {
            options.script = value();
            haveScript = true;
        } else if (flag == "--random") {
            options.seed = static_cast<unsigned long>(number());
            options.random = true;
        } else if (flag == "--ops") {
            options.ops = number();
        } else if (flag == "--prefix") {
            options.prefix = value();
        } else if (flag == "--reader") {
            options.reader = true;
        } else if (flag == "--until") {
            options.until = value();
        } else if (flag == "--stale-ms") {
            options.timing.staleAge = std::chrono::milliseconds(number());
        } else if (flag == "--poll-ms") {
            options.timing.pollInterval = std::chrono::milliseconds(number());
        } else if (flag == "--ask-ms") {
            options.timing.askAfter = std::chrono::milliseconds(number());
        } else if (flag == "--tell-passes") {
            options.tellPasses = true;
        } else {
            usage("unknown option " + flag);
        }
    }
    if (haveScript == options.random) {
        usage("give either --script or --random");
    }
    // A holder refreshes its lock well within the time after which a waiting
    // copy would call it stale.
    options.timing.refreshInterval
        = std::min<std::chrono::milliseconds>(std::chrono::seconds(1), options.timing.staleAge / 4);

    Driver driver(options);
    if (options.random) {
        driver.start(false);
        driver.runRandom();
    } else if (options.script == "-") {
        driver.start();
        driver.runScript(std::cin);
    } else {
        std::ifstream in(options.script);
        if (!in) {
            usage("cannot read " + options.script);
        }
        driver.start();
        driver.runScript(in);
    }
    emit("done");
    return 0;
}
