// The crypto an encrypted entry costs: one AES-256 entry's key derivation
// (66 bytes of PBKDF2-HMAC-SHA1, 1 000 iterations: paid once per entry, so
// it dominates an archive of many small files), and per byte of a large
// entry the counter-mode decryption (beside the bare cipher) and the
// HMAC-SHA1 over the packed data. Reports time per derivation and bytes per
// second.
#include <benchmark/benchmark.h>

#include <vector>

#ifndef _WIN32
#include <nettle/pbkdf2.h>
#endif

#include "archive/ZACrypto.h"
#include "platform/crypto.h"

using namespace qv;

namespace {

void BM_Pbkdf2Aes256Key(benchmark::State& state) {
    const std::vector<uint8_t> salt(16, 0x5a);
    uint8_t key[66];
    for (auto _ : state) {
        Pbkdf2HmacSha1("bench pass", salt.data(), salt.size(), 1000, key, sizeof key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_Pbkdf2Aes256Key)->Unit(benchmark::kMicrosecond);

#ifndef _WIN32
// The same key by the library's own function, which the derivation's loop
// replaces: the two side by side in one run.
void BM_Pbkdf2Aes256KeyLibrary(benchmark::State& state) {
    const std::vector<uint8_t> salt(16, 0x5a);
    uint8_t key[66];
    for (auto _ : state) {
        pbkdf2_hmac_sha1(10, reinterpret_cast<const uint8_t*>("bench pass"), 1000, salt.size(),
                         salt.data(), sizeof key, key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_Pbkdf2Aes256KeyLibrary)->Unit(benchmark::kMicrosecond);
#endif

// The cipher alone, whole blocks in place: what counter mode can reach.
void BM_AesBlocks(benchmark::State& state) {
    const std::vector<uint8_t> key(32, 0x11);
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x22);
    TAesBlockEncryptor aes(key.data(), key.size());
    for (auto _ : state) {
        aes.EncryptBlocks(data.data(), data.data(), data.size() / AesBlockSize);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesBlocks)->Arg(1 << 20);

// As the extraction decrypts: the data in place, in reads of Range bytes.
void BM_AesCounterMode(benchmark::State& state) {
    const std::vector<uint8_t> key(32, 0x11);
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x22);
    TZAAesCounterMode ctr(key.data(), key.size());
    for (auto _ : state) {
        ctr.Transform(data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesCounterMode)->Arg(64 << 10)->Arg(1 << 20);

void BM_HmacSha1(benchmark::State& state) {
    const std::vector<uint8_t> key(32, 0x33);
    const std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x44);
    uint8_t code[Sha1DigestSize];
    for (auto _ : state) {
        THmacSha1 mac(key.data(), key.size());
        mac.Update(data.data(), data.size());
        mac.Final(code);
        benchmark::DoNotOptimize(code);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HmacSha1)->Arg(1 << 20);

} // namespace

BENCHMARK_MAIN();
