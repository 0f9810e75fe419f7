// The JSON binding on the two messages the link handles most: the client's keep-alive, written every second
// per station, and the station's announcement, read every second per station.
#include "common/neipc/NeipcMessages.h"

#include <benchmark/benchmark.h>

namespace {
neipc::StAlive alive()
{
    neipc::StAlive message;
    message.type = QStringLiteral("Alive");
    message.data.version = QStringLiteral("1.2.0-221103182620");
    return message;
}

neipc::StDiscover announcement()
{
    neipc::StDiscover message;
    message.type = QStringLiteral("Discover");
    message.time = 1700000000;
    message.ckey = QStringLiteral("ABCDEFGHabcdefgh");
    return message;
}

template <class T>
void write(benchmark::State &state, const T &message)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(toJson(message));
    state.SetItemsProcessed(state.iterations());
}

template <class T>
void parse(benchmark::State &state, const T &message)
{
    const QByteArray text = neipc::toBytes(message);
    for (auto _ : state) {
        T record;
        benchmark::DoNotOptimize(parseJson(text, record));
    }
    state.SetItemsProcessed(state.iterations());
}
} // namespace

BENCHMARK_CAPTURE(write, Alive, alive());
BENCHMARK_CAPTURE(parse, Alive, alive());
BENCHMARK_CAPTURE(write, Discover, announcement());
BENCHMARK_CAPTURE(parse, Discover, announcement());
BENCHMARK_MAIN();
