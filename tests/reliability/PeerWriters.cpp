#include "PeerWriters.h"

#include <gtest/gtest.h>

#include <sstream>

std::string peerName(int peer, int round)
{
    return "Par " + std::to_string(peer) + "-" + std::to_string(round);
}

// A writer of the original design as scripts run it: one parts_peer process
// per change. Every round adds a name of its own; every third round deletes
// the name it added the round before. It says "add R STATUS" and
// "delete R STATUS" (R the round of the name). --missing-exits: where that
// design would create the three files empty, the peer stops with 3.
std::vector<std::string> peerScript(const std::filesystem::path& dir, int peer, int rounds)
{
    const std::string run
        = std::string("\"") + PARTS_PEER_PATH + "\" --missing-exits --lock-wait 120 \"" + dir.string() + "\" ";
    std::ostringstream script;
    script << "for i in $(seq 0 " << rounds - 1 << "); do\n"
           << "  " << run << "add \"Par " << peer << "-$i\" \"$i\" 2>&1\n"
           << "  echo \"add $i $?\"\n"
           << "  if [ $((i % 3)) -eq 2 ]; then\n"
           << "    " << run << "delete \"Par " << peer << "-$((i - 1))\" 2>&1\n"
           << "    echo \"delete $((i - 1)) $?\"\n"
           << "  fi\n"
           << "done\n";
    return { "/bin/sh", "-c", script.str() };
}

// A reader of the original design: opens the three files every 5 ms, as it
// does at every command, until `stop` exists; "watch STATUS" for each run.
// The peers' own replacements delete a file before they rename TEMP.TMP in
// its place, so the reader sees them missing now and then while a peer's
// (empty) lock is there: those it counts apart (--peers-beside); a file
// missing at any other moment is a miss (status 3).
std::vector<std::string> watcherScript(const std::filesystem::path& dir, const std::filesystem::path& stop)
{
    std::ostringstream script;
    script << "while [ ! -e \"" << stop.string() << "\" ]; do\n"
           << "  \"" << PARTS_PEER_PATH << "\" --peers-beside \"" << dir.string() << "\" watch 500 2>&1\n"
           << "  echo \"watch $?\"\n"
           << "done\n";
    return { "/bin/sh", "-c", script.str() };
}

// Reads a peer's "add R STATUS" and "delete R STATUS" lines into the ledger.
void readPeer(const Child& peer, int index, ChangeLedger& ledger)
{
    for (const std::string& line : peer.lines()) {
        std::istringstream words(line);
        std::string command;
        int round = -1;
        int status = -1;
        if (!(words >> command >> round >> status) || (command != "add" && command != "delete")) {
            continue;
        }
        const std::string name = peerName(index, round);
        EXPECT_NE(status, 3) << name << ": the peer found a book file missing\n" << peer.transcript();
        if (command == "add" && status == 0) {
            ledger.added.insert(name);
        } else if (command == "delete" && status == 0) {
            ledger.added.erase(name);
            ledger.deleted.insert(name);
        } else if (command == "delete" && status == 1) {
            EXPECT_FALSE(ledger.added.count(name)) << name << " was acknowledged and its delete did not find it";
        } else {
            ledger.uncertain.insert(name);
        }
    }
}
