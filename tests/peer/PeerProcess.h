#pragma once
// Runs parts_peer, the book's second writer written from the original rules
// (parts_peer.cpp), as a process of its own and waits for it.

#include <filesystem>
#include <string>
#include <vector>

struct PeerRun {
    int exitCode = -1; // -1: killed by a signal
    std::string errors; // its stderr
    bool stopped() const { return errors.find("stopped after") != std::string::npos; }
};

// parts_peer ARGUMENTS...; the arguments as the command line takes them.
PeerRun runPeer(const std::vector<std::string>& arguments);

// The steps parts_peer --stop-after knows for add or delete, in order.
std::vector<std::string> peerSteps(const std::string& command);
