#include "ShareClient.h"

#include "Book.h"
#include "FileSystem.h"
#include "ShareTraits.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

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

std::string wholeFile(const char* path)
{
    std::ifstream in(path);
    return in ? std::string { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() } : std::string();
}

// directory, relative to the working directory when it is not absolute,
// with its "." and ".." taken away; ending in '/'.
std::string absoluteDirectory(const std::string& directory)
{
    std::filesystem::path path(directory.empty() ? "." : directory);
    if (path.is_relative()) {
        std::error_code error;
        const std::filesystem::path working = std::filesystem::current_path(error);
        if (error) {
            return directory;
        }
        path = working / path;
    }
    std::string normal = path.lexically_normal().string();
    return normal.back() == '/' ? normal : normal + '/';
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

Mount mountOf(const std::string& directory, const std::string& mountinfo)
{
    // Each line: id parent major:minor root mount-point options ... - type source super-options.
    std::istringstream lines(mountinfo);
    std::string line;
    std::string bestPoint;
    Mount best;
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
            best.type = *(separator + 1);
            best.source = separator + 2 < words.end() ? unescape(*(separator + 2)) : std::string();
            best.superOptions = separator + 3 < words.end() ? *(separator + 3) : std::string();
            best.device = words[2];
        }
    }
    return best;
}

Mount mountOf(const std::string& directory)
{
    // The mount table names mount points by their real paths. A directory
    // named relative to the working one (".") is made absolute first; one
    // that then lies on a local disk may still be reached through a link
    // (a desktop's folder of links to the share), resolved at no server's
    // cost until it leads onto a share. Where it lies on a share already,
    // each look-up of its components would wait for the server.
    const std::string mountinfo = wholeFile("/proc/self/mountinfo");
    const std::string absolute = absoluteDirectory(directory);
    const Mount mount = mountOf(absolute, mountinfo);
    if (isNetworkType(mount.type)) {
        return mount;
    }
    char* resolved = ::realpath(absolute.c_str(), nullptr);
    if (!resolved) {
        return mount;
    }
    std::string real = resolved;
    std::free(resolved);
    return mountOf(real.back() == '/' ? real : real + '/', mountinfo);
}

std::string mountTypeOf(const std::string& directory, const std::string& mountinfo)
{
    return mountOf(directory, mountinfo).type;
}

std::string mountTypeOf(const std::string& directory)
{
    return mountOf(directory).type;
}

std::optional<std::string> unsafeShareClient(const std::string& directory, const std::string& mountinfo)
{
    return ShareTraits::of(directory, mountinfo).breaksTheRules;
}

std::optional<std::string> unsafeShareClient(const std::string& directory)
{
    return ShareTraits::ofMountType(mountTypeOf(directory)).breaksTheRules;
}

bool isExtType(const std::string& type)
{
    return type == "ext4" || type == "ext3";
}

bool keepsAJournal(const std::string& device, const std::string& sysDevBlock, const std::string& jbd2Listing)
{
    // /sys/dev/block/254:0 -> ../../devices/.../block/vda
    std::error_code error;
    const std::string name = std::filesystem::read_symlink(sysDevBlock + device, error).filename().string();
    if (error || name.empty()) {
        return false;
    }
    for (std::filesystem::directory_iterator entry(jbd2Listing, error), end; !error && entry != end;
         entry.increment(error)) {
        // "<device>-<the journal's inode>"
        const std::string listed = entry->path().filename().string();
        const std::string number = listed.substr(std::min(listed.size(), name.size() + 1));
        if (listed.starts_with(name + "-") && !number.empty()
            && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return true;
        }
    }
    return false;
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

bool hasOption(const std::string& options, const std::string& option)
{
    return ("," + options + ",").find("," + option + ",") != std::string::npos;
}

bool isKernelSmbType(const std::string& type)
{
    return type == "cifs" || type == "smb3";
}

namespace {

// The share a kernel SMB mount's source names, as the client lists it:
// "//server/agenda/sub" is "\\server\agenda", in lower case.
std::string treeNameOf(const std::string& source)
{
    std::string tree;
    int separators = 0;
    for (const char c : source) {
        if (c == '/' || c == '\\') {
            if (++separators == 4) {
                break;
            }
            tree += '\\';
        } else {
            tree += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return tree;
}

// SMB2_GLOBAL_CAP_LEASING, in the capabilities a server answers a session's
// negotiation with.
constexpr unsigned long LeasingCapability = 0x2;

} // namespace

bool serverGrantsLeases(const Mount& mount, const std::string& clientDebugData, bool clientAsksForOplocks)
{
    if (!isKernelSmbType(mount.type) || !clientAsksForOplocks || hasOption(mount.superOptions, "nolease")) {
        return false;
    }
    // Each session's line ("1) Address: 10.0.0.1 Uses: 1 Capability: 0x300047
    // ...") comes before the lines of the shares it holds ("1) \\10.0.0.1\agenda
    // Mounts: 1 ...").
    const std::string tree = treeNameOf(mount.source);
    std::istringstream lines(clientDebugData);
    std::string line;
    std::optional<unsigned long> sessionCapabilities;
    while (std::getline(lines, line)) {
        if (const auto at = line.find(" Capability: 0x"); at != std::string::npos) {
            sessionCapabilities = std::strtoul(line.c_str() + at + 15, nullptr, 16);
            continue;
        }
        // A share's line: its number, its name, then "Mounts:".
        std::transform(
            line.begin(), line.end(), line.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto numbered = line.find(") ");
        if (numbered != std::string::npos && line.compare(numbered + 2, tree.size() + 8, tree + " mounts:") == 0
            && sessionCapabilities) {
            return (*sessionCapabilities & LeasingCapability) != 0;
        }
    }
    return false;
}

bool serverGrantsLeases(const std::string& directory)
{
    const Mount mount = mountOf(directory);
    if (!isKernelSmbType(mount.type)) {
        return false;
    }
    // The module's enable_oplocks=0 makes the client ask for neither, on
    // every mount ("N").
    const bool asks = !wholeFile("/sys/module/cifs/parameters/enable_oplocks").starts_with('N');
    return serverGrantsLeases(mount, wholeFile("/proc/fs/cifs/DebugData"), asks);
}

bool replacesOpenFilesInTwoSteps(const std::string& type)
{
    return isKernelSmbType(type) || type == "nfs" || type == "nfs4" || type == "fuse.sshfs";
}

EUnsafeShareClient::EUnsafeShareClient(const std::string& client)
    : EInOutError(EROFS, ioErrorText(EROFS) + " (" + client + " breaks the lock's rules)")
    , client_(client)
{
}

void refuseChangesOnUnsafeClient(const std::string& directory)
{
    if (auto client = fileSystem().shareTraits(directory).breaksTheRules) {
        throw EUnsafeShareClient(*client);
    }
}

namespace {

// The gate's two bytes: openers pass the first (which a replacing copy holds
// so that no new opener comes in while it waits) and stay in the second
// while they hold the file open; a replacing copy holds both alone.
constexpr off_t Entrance = 0;
constexpr off_t Room = 1;
constexpr auto OpenerWait = std::chrono::seconds(5);
constexpr auto AloneWait = std::chrono::seconds(2);
constexpr auto GatePause = std::chrono::milliseconds(1);

// Takes (or, with F_UNLCK, gives back) one byte of the gate without waiting.
bool lockByte(int fd, short type, off_t byte)
{
    struct flock range { };
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// Tries to take the byte until the deadline.
bool lockByteBy(int fd, short type, off_t byte, std::chrono::steady_clock::time_point deadline)
{
    while (!lockByte(fd, type, byte)) {
        if ((errno != EAGAIN && errno != EACCES) || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(GatePause);
    }
    return true;
}

// Opens the gate's file, making it (readable and writable by every user)
// when it is not there. An existing one is opened without O_CREAT: in a
// sticky directory the kernel may refuse O_CREAT on another user's file.
int openGate(const std::string& gatePath)
{
    if (gatePath.empty()) {
        return -1;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(gatePath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(gatePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::fchmod(fd, 0666);
            } else if (errno == EEXIST) {
                continue;
            }
        }
        struct stat info { };
        if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    return -1;
}

} // namespace

MachineGate::~MachineGate()
{
    if (fd_ >= 0) {
        ::close(fd_); // which gives back its locks
    }
}

MachineGate::MachineGate(MachineGate&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
{
}

MachineGate& MachineGate::operator=(MachineGate&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

namespace {

// Opens the gate and takes both its bytes (shared or alone) before the
// wait runs out; -1 when it cannot.
int enterGate(const std::string& gatePath, short type, std::chrono::steady_clock::duration wait)
{
    const int fd = openGate(gatePath);
    if (fd < 0) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    if (!lockByteBy(fd, type, Entrance, deadline) || !lockByteBy(fd, type, Room, deadline)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

MachineGate MachineGate::asOpener(const std::string& gatePath)
{
    const int fd = enterGate(gatePath, F_RDLCK, OpenerWait);
    if (fd >= 0) {
        lockByte(fd, F_UNLCK, Entrance);
    }
    return MachineGate(fd);
}

MachineGate MachineGate::alone(const std::string& gatePath)
{
    return MachineGate(enterGate(gatePath, F_WRLCK, AloneWait));
}

std::string machineGatePath(const std::string& directory, const std::string& name)
{
    static std::mutex guard;
    static std::map<std::string, std::string> identities;
    const std::lock_guard<std::mutex> locked(guard);
    auto known = identities.find(directory);
    if (known == identities.end()) {
        struct stat info { };
        std::string identity;
        if (::stat(directory.c_str(), &info) == 0) {
            char text[64];
            std::snprintf(text, sizeof text, "%llx-%llx", static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
            identity = text;
        }
        known = identities.emplace(directory, identity).first;
    }
    return known->second.empty() ? std::string() : "/tmp/.zorva-gate-" + known->second + "-" + name;
}

bool isReplacedBookFile(const std::string& name)
{
    return name == Book::IndexFileName || name == Book::FreeFileName;
}
