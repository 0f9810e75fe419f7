// The cipher on the sizes it meets: a link message or a setting value (64 bytes) and a large block (64 KiB).
#include "common/crypto/aes.h"

#include <benchmark/benchmark.h>

namespace {
const QByteArray kKey("0123456789abcdef");

QByteArray input(benchmark::State &state)
{
    return QByteArray(int(state.range(0)), 'x');
}

void encrypt(benchmark::State &state)
{
    const QByteArray plain = input(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(aesEncrypt(plain, kKey));
    state.SetBytesProcessed(state.iterations() * plain.size());
}

void decrypt(benchmark::State &state)
{
    const QByteArray plain = input(state);
    const QByteArray cipher = aesEncrypt(plain, kKey);
    for (auto _ : state)
        benchmark::DoNotOptimize(aesDecrypt(cipher, kKey));
    state.SetBytesProcessed(state.iterations() * plain.size());
}
} // namespace

BENCHMARK(encrypt)->Arg(64)->Arg(64 * 1024);
BENCHMARK(decrypt)->Arg(64)->Arg(64 * 1024);
BENCHMARK_MAIN();
