#pragma once
// Another process of this machine that stays alive while the object lives
// (or ends at once and stays a zombie), and the text of a writer lock it
// would hold: a live local holder.

#include <string>
#include <sys/types.h>

class LiveHolder {
public:
    // EndsAtOnce: the process ends once it has told its lock's text, and
    // stays unreaped (a zombie) while the object lives.
    enum class Lifetime { UntilKilled, EndsAtOnce };

    explicit LiveHolder(Lifetime lifetime = Lifetime::UntilKilled);
    ~LiveHolder();
    LiveHolder(const LiveHolder&) = delete;
    LiveHolder& operator=(const LiveHolder&) = delete;

    pid_t pid() const { return pid_; }
    // The lock file's content as this process would write it.
    const std::string& lockText() const { return text_; }

private:
    pid_t pid_ = -1;
    std::string text_;
};
