#include "CommandSupport.h"

#include "DeferredSignals.h"
#include "ShareAdvice.h"
#include "ToolMessage.h"
#include "ToolTexts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace {

// How the tool waits for another copy's writer lock: it says so on standard
// error and gives up once the time given is over. It never releases a lock
// itself (the lock breaks only one whose holder is proven gone or that has
// not changed for a long time).
class WaitOnTheTerminal : public LockWaiter {
public:
    explicit WaitOnTheTerminal(int seconds)
        : seconds_(seconds)
    {
    }

    void waitingBegins() override { }
    void waitingEnds() override { }
    // Called only between two tries: a lock left by a copy that is gone is
    // broken at once, without a pause, and without this message.
    void letEventsRun() override
    {
        if (!told_) {
            told_ = true;
            sayOnStderr(waitingText(seconds_));
        }
    }
    // Ctrl+C, SIGTERM or SIGHUP while waiting: nothing is begun.
    bool shouldGiveUp() override { return DeferredSignals::arrived(); }
    LockAnswer askWhetherToRelease(const LockHolderReport& holder) override
    {
        sayOnStderr(givingUpText(holder, seconds_));
        return LockAnswer::GiveUp;
    }

private:
    int seconds_;
    bool told_ = false;
};

} // namespace

std::string withSlash(std::string directory)
{
    if (directory.empty() || directory.back() != '/') {
        directory += '/';
    }
    return directory;
}

std::optional<std::string> bookDirectory(const std::string& directory, LeasesNotice notice)
{
    struct stat info { };
    if (::stat(directory.c_str(), &info) < 0 || !S_ISDIR(info.st_mode)) {
        sayOnStderr(directory + ": não é um diretório");
        return std::nullopt;
    }
    std::string book = withSlash(directory);
    if (serverGrantsLeases(book)) {
        if (notice == LeasesNotice::OnStderr) {
            sayOnStderr(LeasesGrantedText);
        } else {
            std::printf("%s\n", LeasesGrantedText);
        }
    }
    return book;
}

std::unique_ptr<WriterLock> takeLock(const std::string& directory, int seconds)
{
    WaitOnTheTerminal wait(seconds);
    LockTiming timing;
    timing.askAfter = std::chrono::seconds(seconds);
    return WriterLock::acquire(directory, wait, timing);
}

int gaveUp()
{
    sayOnStderr("nada foi feito");
    return ExitProblems;
}

ProgressReport reportingTo(ProgressBar& bar)
{
    return [&bar](std::int64_t done, std::int64_t total) {
        bar.update(static_cast<std::size_t>(std::max<std::int64_t>(done, 0)),
            static_cast<std::size_t>(std::max<std::int64_t>(total, 0)));
    };
}

bool printFaults(const BookCheckResult& result)
{
    for (const BookFault& fault : result.faults) {
        std::printf("%s\n", faultText(fault).c_str());
    }
    return result.sound();
}
