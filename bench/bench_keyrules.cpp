// The key rule decision that the keyboard filter makes for every key press while the desktop is locked, on a
// stream of presses like a candidate's: mostly plain typing, some Shift, a few combinations the rule swallows.
#include "common/hook/KeyRules.h"

#include <benchmark/benchmark.h>

#include <array>
#include <random>

namespace {
struct Press
{
    bool ctrl;
    bool shift;
    bool alt;
    int vk;
};

std::array<Press, 1024> presses()
{
    std::array<Press, 1024> out{};
    std::mt19937 random(20221103);
    const int keys[] = {'A',
                        'E',
                        'I',
                        'N',
                        'S',
                        'T',
                        ' ',
                        '1',
                        '0',
                        8,
                        util::vk::Enter,
                        util::vk::Tab,
                        util::vk::Escape,
                        util::vk::Delete,
                        util::vk::LeftWin,
                        'C',
                        'V',
                        'X',
                        util::vk::F4};
    for (Press &p : out) {
        const unsigned roll = random() % 100;
        p.vk = keys[random() % (sizeof keys / sizeof keys[0])];
        p.shift = roll < 15;
        p.ctrl = roll >= 90;
        p.alt = roll >= 95;
    }
    return out;
}

void keyBlocked(benchmark::State &state)
{
    const auto stream = presses();
    size_t i = 0;
    for (auto _ : state) {
        const Press &p = stream[i++ % stream.size()];
        benchmark::DoNotOptimize(util::keyBlocked(p.ctrl, p.shift, p.alt, p.vk));
    }
    state.SetItemsProcessed(state.iterations());
}
} // namespace

// One iteration is one key press: the time column is the decision's time per event.
BENCHMARK(keyBlocked);
BENCHMARK_MAIN();
