/*
 * Mounts a size-limited tmpfs in a private namespace, held open by a child process. The
 * constructor probes, mounts, then publishes the path; a failure leaves a reason instead.
 */
#include "SmallDisk.h"

SmallDisk::SmallDisk(const std::string& size)
{
    if (shell("unshare -rm true 2>/dev/null") != 0) {
        wanting_ = "user and mount namespaces are not allowed here (unshare -rm failed)";
        return;
    }
    const std::filesystem::path where = mountPoint_.path() / "tmpfs";
    std::filesystem::create_directories(where);
    // The path arrives as $0, so the shell never parses it; exec puts cat in the shell's place,
    // under the same pid.
    keeper_ = std::make_unique<Child>(
        std::vector<std::string> { "unshare", "-rm", "sh", "-c",
            "mount -t tmpfs -o size=" + size + " tmpfs \"$0\" && echo mounted && exec cat", where.string() },
        true);
    if (!keeper_->waitFor("mounted", Millis(30000))) {
        wanting_ = "cannot mount a tmpfs in a user namespace here";
        return;
    }
    path_ = "/proc/" + std::to_string(keeper_->pid()) + "/root" + where.string();
}

SmallDisk::~SmallDisk()
{
    if (keeper_) {
        keeper_->closeInput(); // cat ends, and the namespace with its tmpfs
        keeper_->wait(Millis(10000));
    }
}
