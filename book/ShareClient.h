#pragma once
// Some clients of a network share break the two rules the book stands on:
// that creating the lock file with O_EXCL succeeds for one copy only, and
// that renaming the scratch file over a book file replaces it in one step.
// FUSE clients built on libsmbclient (smbnetfs, gvfs) do both wrong: two
// copies both win the lock, and a rename is a delete then a rename. On such
// a mount the book is read, never changed. The kernel's own clients (cifs,
// nfs) and sshfs keep the rules.

#include "EInOutError.h"

#include <optional>
#include <string>

// A change refused because the book is on such a client. what() is the short
// text of the file error; client() names the client for the user's message.
class EUnsafeShareClient : public EInOutError {
public:
    explicit EUnsafeShareClient(const std::string& client);
    const std::string& client() const noexcept { return client_; }

private:
    std::string client_;
};

// Raises EUnsafeShareClient when the book in directory is on a client that
// breaks the rules (the mount type as FileSystem::mountType tells it, which
// costs no round trip). Every change of the book checks it before it writes
// (Book, repairBook); a front end may ask first, before it asks its user
// anything or takes the lock.
void refuseChangesOnUnsafeClient(const std::string& directory);

// The file system type of the mount that holds directory (an absolute path,
// ending in '/'), when it is a client that breaks the rules ("fuse.smbnetfs",
// ...); read from /proc/self/mountinfo, which costs no round trip.
std::optional<std::string> unsafeShareClient(const std::string& directory);
// The same, from the text of a mountinfo file.
std::optional<std::string> unsafeShareClient(const std::string& directory, const std::string& mountinfo);

// The file system type of the mount that holds directory ("ext4", "nfs4",
// "fuse.sshfs"), or empty when unknown; from /proc/self/mountinfo or its text.
std::string mountTypeOf(const std::string& directory);
std::string mountTypeOf(const std::string& directory, const std::string& mountinfo);
// Whether a file system of that type reaches its files over a network, so
// that each read waits for a round trip to a server.
bool isNetworkType(const std::string& type);
// Whether a file system of that type is the kernel's SMB client (cifs, smb3).
bool isKernelSmbType(const std::string& type);
