// Cutting frames out of one large read: the channel's way (offsets, one move at the end) against cutting
// them off the front one by one.
#include "common/neipc/Tpk.h"

#include <benchmark/benchmark.h>

namespace {
QByteArray oneMiBOfFrames()
{
    QByteArray frame(100, 'p');
    frame += Tpk::kTerminator;
    QByteArray buffer;
    while (buffer.size() + frame.size() <= 1024 * 1024)
        buffer += frame;
    return buffer;
}

void cutWithOffsets(benchmark::State &state)
{
    const QByteArray read = oneMiBOfFrames();
    for (auto _ : state) {
        QByteArray buffer = read;
        buffer.detach();
        int offset = 0;
        int frames = 0;
        while (!Tpk::nextFrame(buffer, &offset).isNull())
            ++frames;
        buffer.remove(0, offset);
        benchmark::DoNotOptimize(frames);
    }
    state.SetBytesProcessed(state.iterations() * read.size());
}

void cutFromTheFront(benchmark::State &state)
{
    const QByteArray read = oneMiBOfFrames();
    for (auto _ : state) {
        QByteArray buffer = read;
        buffer.detach();
        int frames = 0;
        while (!Tpk::takeFrame(buffer).isNull())
            ++frames;
        benchmark::DoNotOptimize(frames);
    }
    state.SetBytesProcessed(state.iterations() * read.size());
}
} // namespace

BENCHMARK(cutWithOffsets)->Unit(benchmark::kMillisecond);
BENCHMARK(cutFromTheFront)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
