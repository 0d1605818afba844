// Every system call an Add or a Delete makes on the book's files, failed or
// cut short in a real process: the headless driver runs the command under
// strace, which fails the Nth call of one kind (EIO, ENOSPC; EXDEV or EIO
// for a rename) or kills the process right there. Afterwards the book is
// sound and holds the entries of before or, if the driver acknowledged the
// change or may have made it, those of after; and the next command, run as
// a new process, works, breaking a lock the dead process left at once and
// giving back any slot the cut left lost.

#include "BookBytes.h"
#include "SkipForWantOf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#ifndef AGENDA_DRIVER_PATH
#error "AGENDA_DRIVER_PATH must name the headless driver"
#endif

namespace fs = std::filesystem;

namespace {

using robustness::Entries;
using robustness::entriesOf;
using robustness::with;
using robustness::without;

const char* const Syscalls[] = { "openat", "read", "pread64", "write", "pwrite64", "fsync", "close", "rename", "unlink",
    "newfstatat", "fchmod" };

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// Runs a shell command; returns its output.
std::string run(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
            output.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return output;
}

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

struct Scenario {
    std::string name;
    bool withFreeSlots;
    std::string script; // the driver's commands
    std::string change; // what the driver acknowledges: "add NAME" / "delete NAME"
    Entries before, after;
};

const Entries& Three = robustness::smallBookEntries();

std::vector<Scenario> scenarios()
{
    return {
        { "add in the middle", false, "add Carlos\t999\n", "add Carlos", Three, with(Three, "Carlos", "999") },
        { "add at the end", false, "add Zeca\t999\n", "add Zeca", Three, with(Three, "Zeca", "999") },
        { "add first, reusing a free slot", true, "add Aldo\t999\n", "add Aldo", Three, with(Three, "Aldo", "999") },
        { "delete", false, "delete Daniel\n", "delete Daniel", Three, without(Three, "Daniel") },
        { "delete with free slots", true, "delete Bruno\n", "delete Bruno", Three, without(Three, "Bruno") },
    };
}

struct Call {
    std::string syscall;
    int ordinal; // among the calls of its kind, from 1
};

class StraceInjection : public ::testing::Test {
protected:
    BookFixture scratch; // the scripts and traces, outside the book
    std::size_t emptyLocks = 0;

    std::string driver(const fs::path& dir, const std::string& script, const std::string& straceOptions = "",
        const std::string& driverOptions = "")
    {
        const fs::path scriptFile = scratch.file("script.txt");
        writeText(scriptFile, script);
        // A hang shows as a driver stopped by timeout, its work unacknowledged.
        std::string command = "ASAN_OPTIONS=detect_leaks=0 timeout 60 ";
        if (!straceOptions.empty()) {
            command += "strace -qq " + straceOptions + " ";
        }
        command += quoted(AGENDA_DRIVER_PATH) + " " + quoted(dir.string()) + " --script " + quoted(scriptFile.string())
            + " " + driverOptions + " 2>/dev/null";
        return run(command);
    }

    std::string traceSet() const
    {
        std::string set;
        for (const char* name : Syscalls) {
            set += (set.empty() ? "" : ",") + std::string(name);
        }
        return set;
    }

    // The calls of the command that concern the book's directory, by kind
    // and number among the calls of that kind.
    std::vector<Call> callsOnTheBook(const Scenario& scenario)
    {
        BookFixture book;
        robustness::writeSmallBook(book, scenario.withFreeSlots);
        const fs::path trace = scratch.file("trace.txt");
        driver(book.dir(), scenario.script, "-y -e trace=" + traceSet() + " -o " + quoted(trace.string()));
        std::map<std::string, int> seen;
        std::vector<Call> calls;
        std::istringstream lines(readText(trace));
        const std::regex call("^([a-z0-9_]+)\\(");
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            if (!std::regex_search(line, match, call)) {
                continue;
            }
            const int ordinal = ++seen[match[1]];
            if (line.find(book.dir().string()) != std::string::npos) {
                calls.push_back({ match[1], ordinal });
            }
        }
        return calls;
    }

    // The checks after the command was failed or killed; output is what the
    // driver said.
    void expectRecovered(const BookFixture& book, const Scenario& scenario, const std::string& output)
    {
        BookReport report = checkBook(book.dir());
        ASSERT_TRUE(report.sound()) << report.describe() << "\n" << output;
        const Entries held = entriesOf(report);
        if (output.find("ack " + scenario.change + "\n") != std::string::npos) {
            EXPECT_EQ(held, scenario.after) << "acknowledged, then lost\n" << output;
        } else {
            EXPECT_TRUE(held == scenario.before || held == scenario.after) << report.describe() << "\n" << output;
        }
        // A process killed between creating the lock file and writing who
        // holds it leaves it empty: no copy can prove that holder dead, and
        // the lock is broken only once it has stayed unchanged long enough.
        const bool emptyLock = book.exists("NOREC.REC") && fs::file_size(book.file("NOREC.REC")) == 0;
        emptyLocks += emptyLock ? 1 : 0;
        const std::string next = driver(book.dir(), "add Nilo\t777\n", "", emptyLock ? "--stale-ms 300" : "");
        EXPECT_NE(next.find("ack add Nilo\n"), std::string::npos) << next;
        BookReport after = checkBook(book.dir(), true);
        EXPECT_TRUE(after.sound()) << after.describe();
        EXPECT_EQ(entriesOf(after), with(held, "Nilo", "777"));
        EXPECT_EQ(after.leakedSlots, std::vector<std::int32_t> {}) << "slots lost for good";
    }
};

TEST_F(StraceInjection, EveryCallOfAnAddOrADeleteFailedOrKilled)
{
    if (run("strace -qq -e trace=none true >/dev/null 2>&1 && echo ok") != "ok\n") {
        SKIP_FOR_WANT_OF("strace cannot trace here");
    }
    std::size_t injections = 0, acknowledged = 0, reported = 0;
    for (const Scenario& scenario : scenarios()) {
        const std::vector<Call> calls = callsOnTheBook(scenario);
        ASSERT_FALSE(calls.empty()) << scenario.name;
        for (const Call& call : calls) {
            std::vector<std::string> faults;
            for (const char* error : call.syscall == "rename" ? std::vector<const char*> { "EXDEV", "EIO" }
                                                              : std::vector<const char*> { "EIO", "ENOSPC" }) {
                faults.push_back(std::string("error=") + error);
            }
            faults.push_back("signal=KILL");
            for (const std::string& fault : faults) {
                const std::string inject = call.syscall + ":" + fault + ":when=" + std::to_string(call.ordinal);
                SCOPED_TRACE(scenario.name + ", " + inject);
                BookFixture book;
                robustness::writeSmallBook(book, scenario.withFreeSlots);
                const std::string output = driver(
                    book.dir(), scenario.script, "-o /dev/null -e trace=" + call.syscall + " -e inject=" + inject);
                ++injections;
                if (output.find("ack " + scenario.change + "\n") != std::string::npos) {
                    ++acknowledged;
                } else if (output.find("\nerror ") != std::string::npos) {
                    ++reported;
                }
                expectRecovered(book, scenario, output);
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
    std::printf("%zu injections: %zu changes acknowledged, %zu errors shown, %zu ended otherwise (killed); "
                "%zu left an empty lock file\n",
        injections, acknowledged, reported, injections - acknowledged - reported, emptyLocks);
}

} // namespace
