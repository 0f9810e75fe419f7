/*
 * Cases self-register into a function-local static list, which is constructed on first use
 * whatever order the files' statics start in. main then runs the wanted cases and sorts each
 * result by the exception it ends with.
 */
#include "win/harness.h"

#include <cstring>

namespace harness {
std::vector<Case> &cases()
{
    static std::vector<Case> all;
    return all;
}
} // namespace harness

// Runs every case, or those whose names are given on the command line.
int main(int argc, char **argv)
{
    int failed = 0;
    int skipped = 0;
    int ran = 0;
    for (const harness::Case &c : harness::cases()) {
        // Every case is wanted when no names are given; otherwise a name must match exactly.
        bool wanted = argc < 2;
        for (int i = 1; i < argc; ++i)
            wanted = wanted || std::strcmp(argv[i], c.name) == 0;
        if (!wanted)
            continue;
        ++ran;
        try {
            c.run();
            std::printf("PASS   : %s\n", c.name);
        } catch (const harness::Skip &s) {
            ++skipped;
            std::printf("SKIP   : %s  %s\n", c.name, s.why.c_str());
        } catch (const harness::Failure &f) {
            ++failed;
            std::printf("FAIL!  : %s  %s: %s\n", c.name, f.where.c_str(), f.what.c_str());
        } catch (...) {
            ++failed;
            std::printf("FAIL!  : %s  unexpected exception\n", c.name);
        }
        std::fflush(stdout);
    }
    std::printf("Totals: %d passed, %d failed, %d skipped\n", ran - failed - skipped, failed, skipped);
    // Exit code 0 needs no failure and at least one case run, so a name that matches no case gives
    // 1.
    return failed == 0 && ran > 0 ? 0 : 1;
}
