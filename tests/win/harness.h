#pragma once

// A small test runner for the Qt-free Win32 cores, built with mingw-w64 and run under wine.
// Each case registers itself; a failed CHECK ends its case and is reported with file and line. A case that cannot
// check its behaviour here ends with SKIP and the reason, so that the run shows what it did not check.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace harness {

struct Failure
{
    std::string where;
    std::string what;
};

struct Skip
{
    std::string why;
};

struct Case
{
    const char *name;
    std::function<void()> run;
};

std::vector<Case> &cases();

struct Register
{
    Register(const char *name, std::function<void()> run) { cases().push_back({name, std::move(run)}); }
};

} // namespace harness

#define HARNESS_CAT2(a, b) a##b
#define HARNESS_CAT(a, b) HARNESS_CAT2(a, b)
#define TEST_CASE(name)                                                                                                \
    static void HARNESS_CAT(case_, __LINE__)();                                                                        \
    static harness::Register HARNESS_CAT(reg_, __LINE__)(name, HARNESS_CAT(case_, __LINE__));                          \
    static void HARNESS_CAT(case_, __LINE__)()

#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            throw harness::Failure{std::string(__FILE__) + ":" + std::to_string(__LINE__), #cond};                     \
    } while (0)

#define SKIP(why)                                                                                                      \
    throw harness::Skip                                                                                                \
    {                                                                                                                  \
        std::string(why)                                                                                               \
    }

#define CHECK_EQ(a, b)                                                                                                 \
    do {                                                                                                               \
        const auto va = (a);                                                                                           \
        const auto vb = (b);                                                                                           \
        if (!(va == vb))                                                                                               \
            throw harness::Failure{std::string(__FILE__) + ":" + std::to_string(__LINE__),                             \
                                   std::string(#a " == " #b) + " (" + std::to_string(va) + " vs " +                    \
                                       std::to_string(vb) + ")"};                                                      \
    } while (0)
