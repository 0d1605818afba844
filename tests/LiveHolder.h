#pragma once
// Another process of this machine that stays alive while the object lives,
// and the text of a writer lock it would hold: a live local holder.

#include <string>
#include <sys/types.h>

class LiveHolder {
public:
    LiveHolder();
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
