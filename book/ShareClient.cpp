#include "ShareClient.h"

#include "FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

const char* const UnsafeTypes[] = {
    "fuse.smbnetfs",
    "fuse.gvfsd-fuse",
    "fuse.gvfs-fuse-daemon",
    "fuse.fusesmb",
};

// mountinfo writes blanks, tabs, newlines and backslashes in octal.
std::string unescape(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3
                && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool holds(const std::string& mountPoint, const std::string& directory)
{
    if (mountPoint == "/") {
        return true;
    }
    return directory.compare(0, mountPoint.size(), mountPoint) == 0
        && (directory.size() == mountPoint.size() || directory[mountPoint.size()] == '/');
}

} // namespace

std::string mountTypeOf(const std::string& directory, const std::string& mountinfo)
{
    // Each line: id parent major:minor root mount-point options ... - type source super-options.
    std::istringstream lines(mountinfo);
    std::string line;
    std::string bestPoint;
    std::string bestType;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> words { std::istream_iterator<std::string>(fields),
            std::istream_iterator<std::string>() };
        const auto separator = std::find(words.begin(), words.end(), "-");
        if (words.size() < 5 || separator == words.end() || separator + 1 == words.end()) {
            continue;
        }
        const std::string point = unescape(words[4]);
        // The last of the longest: a later mount over the same point hides the earlier.
        if (holds(point, directory) && point.size() >= bestPoint.size()) {
            bestPoint = point;
            bestType = *(separator + 1);
        }
    }
    return bestType;
}

std::string mountTypeOf(const std::string& directory)
{
    std::ifstream in("/proc/self/mountinfo");
    if (!in) {
        return {};
    }
    const std::string text { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    return mountTypeOf(directory, text);
}

namespace {

std::optional<std::string> unsafeType(const std::string& type)
{
    for (const char* unsafe : UnsafeTypes) {
        if (type == unsafe) {
            return type;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> unsafeShareClient(const std::string& directory, const std::string& mountinfo)
{
    return unsafeType(mountTypeOf(directory, mountinfo));
}

std::optional<std::string> unsafeShareClient(const std::string& directory)
{
    return unsafeType(mountTypeOf(directory));
}

bool isNetworkType(const std::string& type)
{
    // The kernel's clients, and FUSE's (sshfs, smbnetfs, gvfs and the like;
    // a FUSE mount of a local disk is "fuseblk").
    for (const char* prefix : { "nfs", "cifs", "smb3", "smbfs", "9p", "ceph", "afs", "fuse." }) {
        if (type.starts_with(prefix)) {
            return true;
        }
    }
    return type == "glusterfs" || type == "lustre" || type == "gpfs";
}

bool isKernelSmbType(const std::string& type)
{
    return type == "cifs" || type == "smb3";
}

EUnsafeShareClient::EUnsafeShareClient(const std::string& client)
    : EInOutError(EROFS, ioErrorText(EROFS) + " (" + client + " breaks the lock's rules)")
    , client_(client)
{
}

void refuseChangesOnUnsafeClient(const std::string& directory)
{
    if (auto client = unsafeType(fileSystem().mountType(directory))) {
        throw EUnsafeShareClient(*client);
    }
}
