#pragma once
// Writers and a reader of the book's original design (parts_peer) beside
// our copies in the ledger tests, as scripts run them: one process per
// change.

#include "DriverProcess.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

// What the changes said: the names added and not deleted since, those
// whose delete was done, and those of a change that did not say it was done.
struct ChangeLedger {
    std::set<std::string> added;
    std::set<std::string> deleted;
    std::set<std::string> uncertain;
};

// "Par PEER-ROUND": the name a peer adds in a round.
std::string peerName(int peer, int round);

// A shell that runs the rounds of peer number `peer` on dir, one parts_peer
// process per change: each round adds a name of its own, every third round
// deletes the name added the round before.
std::vector<std::string> peerScript(const std::filesystem::path& dir, int peer, int rounds);

// A shell that opens the book's three files every 5 ms until `stop` exists.
std::vector<std::string> watcherScript(const std::filesystem::path& dir, const std::filesystem::path& stop);

// Reads what peer number `index` said into the ledger; a change that found
// a book file missing, or a delete that did not find an acknowledged name,
// is a failure.
void readPeer(const Child& peer, int index, ChangeLedger& ledger);
