// A signed room's cost per message: the station signs every command it sends to each client and an announcement
// every second; the client checks every command and every announcement it hears. A replayed command is refused on
// its sequence number before any signature check, so a flood of recorded frames should cost next to nothing.
#include "common/crypto/ed25519.h"
#include "common/neipc/NeipcMessages.h"
#include "common/neipc/NeipcSigning.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {
const QString kClient = QStringLiteral("10.0.0.21");
const QString kStation = QStringLiteral("10.0.0.1");
const QString kCkey = QStringLiteral("ABCDEFGHabcdefgh");
constexpr int kTime = 1765000000;

const ed25519::Signer &signer()
{
    static const ed25519::Signer s(ed25519::generatePrivateKey());
    return s;
}

neipc::StSignedEmergency command(const QString &nonce, int seq)
{
    neipc::StSignedEmergency parsed;
    if (!parseJson(neipc::signedEmergency(signer(), true, kClient, nonce, seq), parsed))
        std::abort();
    return parsed;
}

void signEmergency(benchmark::State &state)
{
    const QString nonce = neipc::newNonce();
    int seq = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(neipc::signedEmergency(signer(), true, kClient, nonce, ++seq));
    state.SetItemsProcessed(state.iterations());
}

void signAnnouncement(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(neipc::signedAnnouncement(signer(), kStation, kTime, kCkey));
    state.SetItemsProcessed(state.iterations());
}

// The gate starts its connection afresh each time, so the same command is new to it: restart() only sets the
// nonce and clears the sequence number.
void checkValid(benchmark::State &state)
{
    const QString nonce = neipc::newNonce();
    const neipc::StSignedEmergency valid = command(nonce, 1);
    neipc::CommandGate gate(signer().publicKey());
    gate.restart(nonce);
    if (gate.check(valid, kClient) != neipc::CommandGate::Verdict::Accepted)
        state.SkipWithError("a valid command was refused");
    for (auto _ : state) {
        gate.restart(nonce);
        benchmark::DoNotOptimize(gate.check(valid, kClient));
    }
    state.SetItemsProcessed(state.iterations());
}

void checkReplayed(benchmark::State &state)
{
    const QString nonce = neipc::newNonce();
    const neipc::StSignedEmergency valid = command(nonce, 1);
    neipc::CommandGate gate(signer().publicKey());
    gate.restart(nonce);
    if (gate.check(valid, kClient) != neipc::CommandGate::Verdict::Accepted ||
        gate.check(valid, kClient) != neipc::CommandGate::Verdict::Replayed)
        state.SkipWithError("the command was not accepted once, then refused as replayed");
    for (auto _ : state)
        benchmark::DoNotOptimize(gate.check(valid, kClient));
    state.SetItemsProcessed(state.iterations());
}

void checkAnnouncement(benchmark::State &state)
{
    neipc::StSignedDiscover announcement;
    if (!parseJson(neipc::signedAnnouncement(signer(), kStation, kTime, kCkey), announcement))
        std::abort();
    const QByteArray stationKey = signer().publicKey();
    if (neipc::checkAnnouncement(announcement, kStation, kTime, stationKey) != neipc::AnnouncementVerdict::Accepted)
        state.SkipWithError("a valid announcement was refused");
    for (auto _ : state)
        benchmark::DoNotOptimize(neipc::checkAnnouncement(announcement, kStation, kTime, stationKey));
    state.SetItemsProcessed(state.iterations());
}
} // namespace

BENCHMARK(signEmergency)->Name("sign/Emergency");
BENCHMARK(signAnnouncement)->Name("sign/Discover");
BENCHMARK(checkValid)->Name("check/Emergency/valid");
BENCHMARK(checkReplayed)->Name("check/Emergency/replayed");
BENCHMARK(checkAnnouncement)->Name("check/Discover/valid");
BENCHMARK_MAIN();
