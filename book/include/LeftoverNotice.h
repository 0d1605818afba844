#pragma once
// What a change that took over a stopped copy's lock could not remove of
// what that copy left (ZORVA.MDI.OLD, NOREC.REC.*.broken): the change goes
// on without it, and a front end that tells its user installs a listener,
// which hears of each name once per process. On SMB a file another machine
// still holds open (one switched off, until the server drops its
// connection) keeps its name once removed, its delete pending: its removal
// fails with ENOENT (EBUSY on later kernels) while the directory still
// lists it.

#include <functional>
#include <string>

// fileName without its directory; errnoValue why it stays.
using LeftoverListener = std::function<void(const std::string& fileName, int errnoValue)>;

// Installs the listener for the rest of the process (empty: none).
void listenForLeftoversKept(LeftoverListener listener);

// Tells the listener, unless it has heard of fileName already.
void tellLeftoverKept(const std::string& fileName, int errnoValue);
