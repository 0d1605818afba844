#pragma once
// A test that cannot run for want of something this machine lacks (FUSE,
// namespaces, root, a program) skips with the reason. In CI (CI=true in the
// environment) the machine is set up to have all of it, so there the same
// test fails: nothing is left out there unnoticed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

inline bool inContinuousIntegration()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && (std::string_view(ci) == "true" || std::string_view(ci) == "1");
}

// In a test's body or its fixture's SetUp; returns from it.
#define SKIP_FOR_WANT_OF(reason)                                                                                       \
    do {                                                                                                               \
        const std::string wanting_ = (reason);                                                                         \
        if (inContinuousIntegration()) {                                                                               \
            GTEST_FAIL() << "CI=true, and this machine lacks what the test needs: " << wanting_;                       \
        }                                                                                                              \
        GTEST_SKIP() << wanting_;                                                                                      \
    } while (false)
