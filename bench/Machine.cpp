/*
 * Collects the facts about the computer that are printed beside the figures, from /proc, /sys and
 * uname. here() describes the processor and kernel, while storageOf finds the mount a directory
 * lies on and adds what is known of its journal and disk.
 */
#include "Machine.h"

#include "ShareClient.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/utsname.h>
#include <thread>

namespace {

// Gives an empty string when the file cannot be opened, which rotationOf takes as "not reported".
std::string firstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string cpuModel()
{
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("model name")) {
            return line.substr(line.find(':') + 2);
        }
    }
    return "unknown";
}

// "rotational" or "non-rotational" as the kernel reports the block device.
std::string rotationOf(const std::string& device)
{
    // "/dev/sda" becomes "sda". A source that is no block device, such as tmpfs, has no flag file
    // and adds nothing to the text.
    const std::string name = std::filesystem::path(device).filename();
    const std::string flag = firstLine("/sys/class/block/" + name + "/queue/rotational");
    if (flag.empty()) {
        return "";
    }
    return flag == "1" ? ", reported rotational" : ", reported non-rotational";
}

} // namespace

std::string Machine::storageOf(const std::string& directory)
{
    std::error_code ignored;
    // The mount table lists real paths, so symbolic links must be resolved before comparing.
    const std::string path = std::filesystem::canonical(directory, ignored).string();
    std::ifstream in("/proc/self/mountinfo");
    std::string best;
    std::string type;
    std::string source;
    std::string device;
    for (std::string line; std::getline(in, line);) {
        // id parent major:minor root mountpoint options ... - type source options
        std::istringstream fields(line);
        std::string id, parent, numbers, root, mountPoint;
        fields >> id >> parent >> numbers >> root >> mountPoint;
        // The check for '/' after the prefix keeps "/mnt/data2" from counting as inside
        // "/mnt/data".
        const bool inside = path == mountPoint || mountPoint == "/"
            || (path.starts_with(mountPoint) && path[mountPoint.size()] == '/');
        // The longest mount point wins. At equal length the later line replaces the earlier one,
        // since it was mounted on top.
        if (!inside || mountPoint.size() < best.size()) {
            continue;
        }
        // The number of optional fields before the separator varies, so the type is found by the "
        // - " and not by counting.
        const auto dash = line.find(" - ");
        std::istringstream tail(line.substr(dash + 3));
        best = mountPoint;
        device = numbers;
        tail >> type >> source;
    }
    // Whether the journal's commit carries the lock's holder name (ShareTraits::flushCarriesWritesBegun).
    const std::string journal = !isExtType(type) ? ""
        : keepsAJournal(device)                  ? ", with a journal"
                                                 : ", without a journal";
    return type + " on " + source + journal + rotationOf(source);
}

Machine Machine::here()
{
    Machine machine;
    machine.cpu = cpuModel();
    machine.cores = std::thread::hardware_concurrency();
    utsname names {};
    if (uname(&names) == 0) {
        machine.kernel = std::string(names.sysname) + " " + names.release;
    }
    return machine;
}
