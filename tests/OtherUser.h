#pragma once
// Runs part of a test as another user of this machine: a child process that
// takes the user's ids (and groups, and umask) before it runs the body. Only
// root may; the others skip.

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct OtherUser {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    mode_t umask = 022;
};

// Spare ids no account of this machine uses.
inline constexpr uid_t VictimUid = 60001;
inline constexpr uid_t HostileUid = 60002;
inline constexpr uid_t MemberUid = 60003;
inline constexpr gid_t OfficeGid = 60100;

// Why a test cannot run parts as another user here, or empty when it can.
std::string whyNoOtherUser();

// Runs body in a child as user; returns what body returned, or -1 when the
// child could not become the user or did not end normally. The body writes
// its findings to out (one text, handed back).
int runAs(const OtherUser& user, const std::function<int(std::string& out)>& body, std::string* out = nullptr);
