// Costs of the primitives every message pays: sealing, checksums, compression, signatures
// and key derivation.

#include "net/UChecksum.h"
#include "net/UCompression.h"
#include "net/UCrypto.h"
#include "net/UIdentity.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

// Input is prepared before each timed loop, so that setup stays out of the figures, and
// DoNotOptimize keeps the compiler from dropping results nobody reads. BENCHMARK registers the
// functions during static initialisation; main then redirects the home variables and runs whatever
// was registered. Sizes given with Arg reach a function as State.range(0).
static void BM_AesGcmEncrypt(benchmark::State &State)
{
    const QByteArray Key = RandomBytes(32);
    const QByteArray Plain = RandomBytes(int(State.range(0)));
    for (auto _ : State)
        benchmark::DoNotOptimize(AesGcmEncrypt(Plain, Key));
    State.SetBytesProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_AesGcmEncrypt)->Arg(256)->Arg(64 * 1024)->Arg(1024 * 1024);

static void BM_AesGcmDecrypt(benchmark::State &State)
{
    const QByteArray Key = RandomBytes(32);
    // Sealed once outside the loop, so the figure holds the cost of opening alone.
    const QByteArray Blob = AesGcmEncrypt(RandomBytes(int(State.range(0))), Key);
    for (auto _ : State)
        benchmark::DoNotOptimize(AesGcmDecrypt(Blob, Key));
    // Counts plaintext bytes, not the blob's length, so the rate compares directly with
    // BM_AesGcmEncrypt.
    State.SetBytesProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_AesGcmDecrypt)->Arg(64 * 1024)->Arg(1024 * 1024);

static void BM_Crc32(benchmark::State &State)
{
    const QByteArray Data = RandomBytes(1024 * 1024);
    for (auto _ : State)
        benchmark::DoNotOptimize(Crc32(Data));
    State.SetBytesProcessed(State.iterations() * Data.size());
}
BENCHMARK(BM_Crc32);

static void BM_CompressText(benchmark::State &State)
{
    QByteArray Text;
    // Whole sentences of 47 bytes are appended, so the text can overshoot the asked size: 1024
    // gives 22 sentences, 1034 bytes. The byte count below therefore uses Text.size().
    while (Text.size() < State.range(0))
        Text.append("Convoy at grid 31U FT 1234 5678, moving north. ");
    bool Compressed = false;
    for (auto _ : State)
        benchmark::DoNotOptimize(CompressIfSmaller(Text, Compressed));
    State.SetBytesProcessed(State.iterations() * Text.size());
}
BENCHMARK(BM_CompressText)->Arg(1024)->Arg(1024 * 1024);

static void BM_SignAndVerify(benchmark::State &State)
{
    QTemporaryDir Dir;
    QString Why;
    // A failed load ends the benchmark only when the process holds no identity at all; one loaded
    // earlier is enough to sign with.
    if (!LoadOrCreateIdentity(Dir.filePath("identity.key"), Why) && !IdentityLoaded()) {
        State.SkipWithError(Why.toStdString().c_str());
        return;
    }
    const QByteArray Data = RandomBytes(200);
    const QByteArray Public = IdentityPublicBlob();
    // One iteration is a signature and its verification, so the reported time is the sum of both.
    for (auto _ : State) {
        const QByteArray Signature = SignData(Data);
        benchmark::DoNotOptimize(VerifySignature(Public, Data, Signature));
    }
}
BENCHMARK(BM_SignAndVerify)->Unit(benchmark::kMillisecond);

static void BM_Pbkdf2NetworkKey(benchmark::State &State)
{
    for (auto _ : State)
        benchmark::DoNotOptimize(DeriveKeyPbkdf2("a passphrase", "salt", 200000));
}
BENCHMARK(BM_Pbkdf2NetworkKey)->Unit(benchmark::kMillisecond);

// A private home: the identity benchmark makes a user key, which must not land in the real one.
int main(int argc, char **argv)
{
    QTemporaryDir Home;
    qputenv("HOME", Home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (Home.path() + "/.config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (Home.path() + "/.local/share").toLocal8Bit());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
