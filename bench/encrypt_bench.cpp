// DES blocks per second against OpenSSL's DES (ECB, the same blocks and key),
// and the uuencode form's MB/s against a plain table-driven loop writing the
// same text. Ratios are printed at the end (goals: DES >= 0.5, uuencode >= 0.8).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_times.hpp"
#include "codec/encrypt.hpp"
#include "encrypt.h"
#include "utl_mem.h"
#include "utl_uuen_decode.h"

#if VXBASE_BENCH_OPENSSL
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#endif

namespace {

// Times a DES block function and a uuencoder on inputs generated once from fixed seeds, and a
// token round trip on a constant text. Des() and UuInput() build the inputs on first use and hand
// out the same objects afterwards, so the library and its peers work on the same bytes. main runs
// Verify first, which stops the program if the outputs differ, then runs the benchmarks through
// TimesReporter, whose collected times end up in PrintRatios.
constexpr size_t kBlocks = 4096;
constexpr size_t kUuBytes = 1 << 20;

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "encrypt_bench: %s\n", what);
    std::exit(1);
  }
}

// Blocks in standard byte order and the same blocks as word pairs (DES bit p
// is bit p - 1 of first << 32 | second: the bytes' bits reversed).
struct DesData {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> words;
  uint8_t key[8];
  uint32_t key_first, key_second;
};

// Bit i moves to bit 63 - i, so 1 becomes 1 << 63; applying it twice gives x back.
uint64_t Reverse64(uint64_t x) {
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i) r |= ((x >> i) & 1) << (63 - i);
  return r;
}

// Loads the bytes most significant first, then reverses all 64 bits. With b[0] = 0x80 and the rest
// zero the result is first 0, second 1; with only b[7] = 1 it is first 0x80000000, second 0.
void ToWords(const uint8_t* b, uint32_t* first, uint32_t* second) {
  uint64_t s = 0;
  for (int i = 0; i < 8; ++i) s = s << 8 | b[i];
  const uint64_t w = Reverse64(s);
  *first = static_cast<uint32_t>(w >> 32);
  *second = static_cast<uint32_t>(w);
}

DesData& Des() {
  static DesData d;
  // An empty byte vector marks the first call. Data and key are drawn from one generator in this
  // order, so changing the number of blocks changes the key too.
  if (d.bytes.empty()) {
    std::mt19937 rng(46);
    d.bytes.resize(8 * kBlocks);
    for (uint8_t& b : d.bytes) b = static_cast<uint8_t>(rng());
    for (uint8_t& b : d.key) b = static_cast<uint8_t>(rng());
    d.words.resize(2 * kBlocks);
    // Block i sits at bytes 8i to 8i + 7 and at words 2i and 2i + 1; the loops below rely on this
    // pairing.
    for (size_t i = 0; i < kBlocks; ++i) ToWords(&d.bytes[8 * i], &d.words[2 * i], &d.words[2 * i + 1]);
    ToWords(d.key, &d.key_first, &d.key_second);
  }
  return d;
}

void UtlDesEcb(benchmark::State& state) {
  DesData& d = Des();
  vx::codec::DesKeySchedule schedule;
  vx::codec::des_key_schedule(d.key_first, d.key_second, &schedule);
  std::vector<uint32_t> work(d.words.size());
  for (auto _ : state) {
    // des_block overwrites its two words, so without a fresh copy the second iteration would
    // encrypt the output of the first. The copy of 32768 bytes is part of the measured time.
    std::memcpy(work.data(), d.words.data(), work.size() * 4);
    for (size_t i = 0; i < kBlocks; ++i) vx::codec::des_block(schedule, false, &work[2 * i], &work[2 * i + 1]);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlocks));
}
BENCHMARK(UtlDesEcb);

#if VXBASE_BENCH_OPENSSL
void OpensslDesEcb(benchmark::State& state) {
  DesData& d = Des();
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  EVP_CIPHER* cipher = legacy ? EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr) : nullptr;
  // A null cipher covers both a provider that did not load and a fetch that failed; this benchmark
  // is then marked as skipped and the others still run.
  if (!cipher) {
    state.SkipWithError("OpenSSL's legacy provider (single DES) cannot be loaded");
    return;
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex2(ctx, cipher, d.key, nullptr, nullptr);
  // The input is a whole number of blocks, so with padding off one update yields the complete
  // ciphertext and no final call is needed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<uint8_t> out(d.bytes.size() + 8);
  for (auto _ : state) {
    int n = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, d.bytes.data(), static_cast<int>(d.bytes.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlocks));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  OSSL_PROVIDER_unload(legacy);
}
BENCHMARK(OpensslDesEcb);

// OpenSSL's block function itself, without the EVP layer.
void OpensslDesBlock(benchmark::State& state) {
  DesData& d = Des();
  DES_key_schedule schedule;
  DES_cblock key;
  std::memcpy(key, d.key, 8);
  // Random key bytes rarely have the parity bits DES keys carry; the unchecked call takes them as
  // they are.
  DES_set_key_unchecked(&key, &schedule);
  std::vector<uint8_t> out(d.bytes.size());
  for (auto _ : state) {
    // One call per block with a schedule made beforehand, as in UtlDesEcb, but into a separate
    // buffer, so no copy is needed.
    for (size_t i = 0; i < kBlocks; ++i)
      DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(&d.bytes[8 * i]), reinterpret_cast<DES_cblock*>(&out[8 * i]),
                      &schedule, DES_ENCRYPT);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlocks));
}
BENCHMARK(OpensslDesBlock);
#endif

// ---- uuencode form ----

const std::vector<unsigned char>& UuInput() {
  static std::vector<unsigned char> d;
  if (d.empty()) {
    std::mt19937 rng(8);
    d.resize(kUuBytes);
    for (unsigned char& b : d) b = static_cast<unsigned char>(rng());
  }
  return d;
}

// Four characters per started group of 3 bytes, one length character per started line of 45, and
// one closing character; there are no newlines. For 1048576 bytes that is 1398104 + 23302 + 1 =
// 1421407, and for none it is 1.
size_t UuSize(size_t n) { return 4 * ((n + 2) / 3) + (n + 44) / 45 + 1; }

// What a user would write: a 64-entry table and a loop over lines and groups.
size_t PlainUuencode(char* out, const unsigned char* in, size_t n) {
  // Value 0 is written as a backquote and value 2 as the letter a, where the plain offset from the
  // space character would give a space and a double quote. Verify needs this table to match the
  // library's output.
  static const char* table = "`!a#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
  size_t o = 0;
  for (size_t at = 0; at < n;) {
    // Lines hold 45 bytes and the last one the remaining 1 to 45: 100 bytes give lines of 45, 45
    // and 10. As 45 is a multiple of 3, only the last line can end in a partial group.
    const size_t line = n - at >= 46 ? 45 : n - at;
    out[o++] = table[line];
    for (size_t i = 0; i < line; i += 3) {
      // Bytes past the end of the line count as zero, so a short group still gives four
      // characters; the line's length character tells how many bytes are real.
      const unsigned b0 = in[at + i], b1 = i + 1 < line ? in[at + i + 1] : 0, b2 = i + 2 < line ? in[at + i + 2] : 0;
      // Splits 24 bits into four 6-bit values: the bytes 0x43 0x61 0x74 give 16, 54, 5 and 52,
      // written as 0V%T.
      out[o++] = table[b0 >> 2];
      out[o++] = table[((b0 << 4) & 48) | (b1 >> 4)];
      out[o++] = table[((b1 << 2) & 60) | (b2 >> 6)];
      out[o++] = table[b2 & 63];
    }
    at += line;
  }
  // A line of length zero ends the text.
  out[o++] = '`';
  return o;
}

void UtlUuencode(benchmark::State& state) {
  const auto& in = UuInput();
  std::vector<char> out(UuSize(in.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(UTL_UUENCODE(out.data(), nullptr, in.data(), static_cast<int>(in.size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(UtlUuencode);

void PlainUuencode(benchmark::State& state) {
  const auto& in = UuInput();
  std::vector<char> out(UuSize(in.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(PlainUuencode(out.data(), in.data(), in.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(PlainUuencode);

// Decoding, for information: the library's (which also checks every
// character) on a fresh copy of the text each time.
void UtlUudecode(benchmark::State& state) {
  const auto& in = UuInput();
  std::vector<char> text(UuSize(in.size()));
  UTL_UUENCODE(text.data(), nullptr, in.data(), static_cast<int>(in.size()));
  std::vector<char> work(text.size());
  for (auto _ : state) {
    std::memcpy(work.data(), text.data(), text.size());
    unsigned char* out = nullptr;
    int n = 0;
    UTL_UUDECODE(work.data(), static_cast<int>(work.size()), &out, &n);
    // The decoder hands back a buffer the caller must release; doing so here keeps memory level
    // and puts the release inside the measured time.
    UTL_DMEM_FREE(out, "encrypt_bench", __LINE__);
  }
  // Counts decoded bytes, not characters of text, so the rate compares directly with the
  // encoders'.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(UtlUudecode);

// Tokens through the public interface, 64-byte texts (8 DES blocks and one key
// schedule each), for information.
void UtlTokenRoundTrip(benchmark::State& state) {
  const std::string text(64, 'k');
  for (auto _ : state) {
    char* token = UTL_ENCRYPT_TOKEN_TO_BASE64(text.c_str(), 12345);
    char* back = UTL_ENCRYPT_BASE64_TO_TOKEN(token, 12345);
    benchmark::DoNotOptimize(back);
    UTL_DMEM_FREE(token, "encrypt_bench", __LINE__);
    UTL_DMEM_FREE(back, "encrypt_bench", __LINE__);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(UtlTokenRoundTrip);

// Both sides do the same work per iteration, so throughput ours / peer is peer time / our time: 2
// ms against a peer's 1 ms gives 0.5. The names must equal the registered ones; a benchmark that
// was filtered out or not built has no entry and its row is left out.
void PrintRatios(const vxbench::Times& times) {
  auto ratio = [&](const char* ours, const char* peer, const char* what, const char* goal) {
    auto a = times.find(ours), b = times.find(peer);
    if (a != times.end() && b != times.end() && a->second > 0)
      printf("  %-44s %.3f  (goal %s)\n", what, b->second / a->second, goal);
  };
  printf("\nthroughput ours / peer\n");
  ratio("UtlDesEcb", "OpensslDesEcb", "DES blocks/s vs OpenSSL EVP DES-ECB", ">= 0.5");
  ratio("UtlDesEcb", "OpensslDesBlock", "DES blocks/s vs OpenSSL DES_ecb_encrypt", "info");
  ratio("UtlUuencode", "PlainUuencode", "uuencode MB/s vs plain table loop", ">= 0.8");
}

// The benchmarks compare like with like: our DES gives OpenSSL's blocks, the
// plain loop our text.
void Verify() {
  DesData& d = Des();
  vx::codec::DesKeySchedule schedule;
  vx::codec::des_key_schedule(d.key_first, d.key_second, &schedule);
#if VXBASE_BENCH_OPENSSL
  DES_key_schedule ks;
  DES_cblock key;
  std::memcpy(key, d.key, 8);
  DES_set_key_unchecked(&key, &ks);
  // The first 16 blocks are enough to expose a wrong bit order or key schedule; the peer's bytes
  // go through ToWords before the comparison, as des_block works on words.
  for (size_t i = 0; i < 16; ++i) {
    uint8_t theirs[8];
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(&d.bytes[8 * i]), reinterpret_cast<DES_cblock*>(theirs), &ks,
                    DES_ENCRYPT);
    uint32_t f = d.words[2 * i], s = d.words[2 * i + 1], tf, ts;
    vx::codec::des_block(schedule, false, &f, &s);
    ToWords(theirs, &tf, &ts);
    Check(f == tf && s == ts, "DES disagrees with OpenSSL");
  }
#endif
  const auto& in = UuInput();
  std::vector<char> a(UuSize(in.size())), b(a.size());
  // Also confirms UuSize, which sizes the output buffers of the encoding benchmarks exactly.
  Check(static_cast<size_t>(UTL_UUENCODE(a.data(), nullptr, in.data(), static_cast<int>(in.size()))) == a.size(),
        "uuencode length");
  Check(PlainUuencode(b.data(), in.data(), in.size()) == b.size() && a == b, "plain uuencode differs");
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before the arguments are read, so no timing is shown for outputs that disagree.
  Verify();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vxbench::TimesReporter reporter(vxbench::TimesReporter::Clock::kCpu, PrintRatios);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
