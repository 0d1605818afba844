#pragma once
// Whether the share that holds the book is set up as the README recommends,
// as far as this machine's client can tell without asking the server.

#include <string>

// Whether the server of the kernel's SMB mount that holds directory (an
// absolute path, ending in '/') grants leases on the book's files: the
// client asks for leases (not mounted with nolease, its module not told
// enable_oplocks=0), and the server offered leasing when
// the client's session began (read from the client's own lists in /proc,
// which cost no round trip). False on every other file system, and when it
// cannot be told. Front ends say so once: with leases the server's breaks
// make copies wait and stand still (docs/shares.md).
bool serverGrantsLeases(const std::string& directory);
