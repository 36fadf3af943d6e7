// Fingerprint similarity search (vxbase fp) against a plain scan, on 1 million
// 2048-bit fingerprints, 100 queries per iteration.
//
// Data: with FP_BENCH_SEED=FILE.fps (real fingerprints, e.g. the RDKit Morgan
// fingerprints bench/fp_rdkit_bench.py makes), the seeds repeated with 0 to 8
// random bit flips per copy; without it, random fingerprints of 10-20% density.
// FP_BENCH_COUNT changes the count; FP_BENCH_WRITE=DIR writes the data as
// DIR/db.fps and DIR/queries.fps for the RDKit peer (bench/fp_rdkit_bench.py),
// which is timed by its own script on the same files (bench/fp_compare.sh runs both).
//
// Peer: a plain scan over the same arena, written as a user would with
// __builtin_popcountll (built for the popcnt instruction): intersection and union
// popcounts of every row, a heap of the best k. Results are checked equal before
// timing. The summary prints the speed ratios, the thread scaling and the index
// memory against the raw fingerprint bytes plus ids.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_times.hpp"
#include "fp/fp_engine.hpp"

namespace {

using vx::tool::fp::Db;
using vx::tool::fp::FpsData;
using vx::tool::fp::Hit;

// Compares a fingerprint search engine with a plain scan over one shared data set. data() builds
// the database and queries on first use, check() compares both searches' hits, and the registered
// benchmarks then time them for the best 10 and for all hits from 0.7 up. The times reach
// PrintSummary by benchmark name, so names, arguments and summary have to change together. The
// literals 32 and 256 further down are this width in 64-bit words and in bytes, and must follow it
// if it changes.
constexpr uint32_t kBits = 2048;
constexpr size_t kQueries = 100;

// The queries are copies, since the fingerprints they come from are moved into the database. The
// three sizes feed the memory line of PrintSummary.
struct Data {
  Db db;
  std::vector<uint64_t> queries;  // kQueries * words
  size_t raw_bytes = 0, id_bytes = 0, index_bytes = 0;
  std::string source;
};

// Ids are joined without separators and told apart by their end offsets: fp0 and fp1 add the text
// fp0fp1 and the ends 3 and 6.
void add_id(FpsData* d, size_t i) {
  std::string id = "fp" + std::to_string(i);
  d->id_text.insert(d->id_text.end(), id.begin(), id.end());
  d->id_end.push_back(d->id_text.size());
}

// Writes the lowest byte of each word first, and within a byte the high digit first. Bit 0 alone
// gives a string starting with 01, bit 8 alone one starting with 0001; a fingerprint takes 512
// digits.
std::string hex_of(const uint64_t* w) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint32_t b = 0; b < kBits / 8; ++b) {
    unsigned v = static_cast<unsigned>(w[b / 8] >> (8 * (b % 8))) & 0xFF;
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

// The number after the prefix is the row index, so with the prefix fp the ids in the file equal
// those add_id stores.
void write_fps(const std::string& path, const uint64_t* bits, size_t n, const char* prefix) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) {
    perror(path.c_str());
    exit(1);
  }
  fprintf(f, "#FPS1\n#num_bits=%u\n", kBits);
  for (size_t i = 0; i < n; ++i) fprintf(f, "%s\t%s%zu\n", hex_of(bits + i * 32).c_str(), prefix, i);
  fclose(f);
}

Data& data() {
  // Built once by the first caller and kept until the process ends. check() makes that first call,
  // so the build falls outside the timed loops.
  static Data* d = [] {
    Data* out = new Data;
    const char* count_env = getenv("FP_BENCH_COUNT");
    const size_t count = count_env ? static_cast<size_t>(atol(count_env)) : 1000000;
    std::mt19937_64 rng(2048);
    FpsData fps;
    fps.num_bits = kBits;
    fps.words = kBits / 64;
    fps.bits.assign(count * 32, 0);
    std::vector<uint64_t> seeds;
    if (const char* seed_path = getenv("FP_BENCH_SEED")) {
      FpsData s;
      std::string error;
      if (!vx::tool::fp::read_fps_file(seed_path, vx::tool::fp::HexForm::kFps, kBits, &s, &error)) {
        fprintf(stderr, "fp_bench: %s\n", error.c_str());
        exit(1);
      }
      seeds = s.bits;
      out->source = std::to_string(s.count()) + " real fingerprints of " + seed_path + " repeated with 0-8 bit flips";
    }
    const size_t nseeds = seeds.size() / 32;
    for (size_t i = 0; i < count; ++i) {
      uint64_t* w = fps.bits.data() + i * 32;
      // Row i is a copy of seed i % nseeds: with 1000 seeds, row 2500 starts as seed 500. The
      // first pass over the seeds stays unchanged.
      if (nseeds) {
        memcpy(w, seeds.data() + (i % nseeds) * 32, 256);
        if (i >= nseeds)
          for (unsigned f = static_cast<unsigned>(rng() % 9); f > 0; --f) {
            // Bits are drawn with repetition, and a bit drawn twice flips back, so a copy differs
            // from its seed in at most 8 places.
            unsigned b = static_cast<unsigned>(rng() % kBits);
            w[b / 64] ^= uint64_t{1} << (b % 64);
          }
      } else {
        // One density per row, 10 to 20 percent, or about 205 to 410 set bits of 2048. The rows
        // were zeroed above, so setting bits is enough.
        const unsigned density = 10 + static_cast<unsigned>(rng() % 11);  // percent
        for (unsigned b = 0; b < kBits; ++b)
          if (rng() % 100 < density) w[b / 64] |= uint64_t{1} << (b % 64);
      }
      add_id(&fps, i);
    }
    if (!nseeds) out->source = "random fingerprints of 10-20% density";
    // Queries: stored fingerprints spread over the set (with real seeds, the first
    // copy of every 50th seed), so each has its near-copies to find.
    const size_t span = nseeds ? nseeds : count;
    // Multiplying before dividing spreads the queries evenly: a span of 1000000 takes rows 0,
    // 10000, up to 990000. A span below 100 repeats some rows.
    for (size_t q = 0; q < kQueries; ++q) {
      const uint64_t* w = fps.bits.data() + (q * span / kQueries) * 32;
      out->queries.insert(out->queries.end(), w, w + 32);
    }
    if (const char* dir = getenv("FP_BENCH_WRITE")) {
      write_fps(std::string(dir) + "/db.fps", fps.bits.data(), count, "fp");
      write_fps(std::string(dir) + "/queries.fps", out->queries.data(), kQueries, "q");
    }
    // The sizes, the queries and the optional files are all taken before build, because fps is
    // moved from there.
    out->raw_bytes = count * 256;
    out->id_bytes = fps.id_text.size();
    std::string error;
    if (!Db::build(std::move(fps), &out->db, &error)) {
      fprintf(stderr, "fp_bench: %s\n", error.c_str());
      exit(1);
    }
    out->index_bytes = out->db.image().size();
    return out;
  }();
  return *d;
}

// ---- the plain peer

struct PlainHit {
  double score;
  uint32_t position;
};
// Higher score first, and the lower position on equal scores. Breaking ties this way gives one
// definite order, which check() needs to compare lists entry by entry.
bool plain_better(const PlainHit& a, const PlainHit& b) {
  return a.score > b.score || (a.score == b.score && a.position < b.position);
}

// Appends nothing to earlier results: out is cleared first and reused as the heap. A k of 0 means
// no limit, so the threshold alone decides; a threshold of -1 lets all rows through, as scores are
// never negative. The processor must have the popcnt instruction.
__attribute__((target("popcnt"), noinline)) void plain_scan(const Db& db, const uint64_t* q, size_t k, double threshold,
                                                            std::vector<PlainHit>* out) {
  std::vector<PlainHit>& heap = *out;
  heap.clear();
  const uint32_t words = db.words();
  for (uint64_t r = 0; r < db.count(); ++r) {
    const uint64_t* t = db.row(r);
    uint64_t c = 0, u = 0;
    for (uint32_t w = 0; w < words; ++w) {
      // Counts the shared bits and the bits set in either: for 1100 and 1010 that is 1 and 3, a
      // score of 1/3.
      c += static_cast<uint64_t>(__builtin_popcountll(q[w] & t[w]));
      u += static_cast<uint64_t>(__builtin_popcountll(q[w] | t[w]));
    }
    // Two fingerprints without a set bit count as identical, which also avoids dividing by zero.
    const double s = u ? static_cast<double>(c) / static_cast<double>(u) : 1.0;
    if (s < threshold) continue;
    // Stores the position the database reports for the row, not the row number, because the
    // engine's hits are compared by position.
    PlainHit h{s, db.position(r)};
    if (k == 0) {
      heap.push_back(h);
    } else if (heap.size() < k) {
      heap.push_back(h);
      // With plain_better as the ordering, the front of the heap is the worst hit kept. At k = 2
      // with 0.9 and 0.7 held, a 0.8 is compared with 0.7 and replaces it.
      std::push_heap(heap.begin(), heap.end(), plain_better);
    } else if (plain_better(h, heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), plain_better);
      heap.back() = h;
      std::push_heap(heap.begin(), heap.end(), plain_better);
    }
  }
  // Sorting with the same ordering puts the best hit first.
  std::sort(heap.begin(), heap.end(), plain_better);
}

// keep stays null in the timed runs, which only count hits; check() points it at a list per query.
struct Sink {
  size_t hits = 0;
  std::vector<std::vector<std::pair<uint32_t, double>>>* keep = nullptr;
};
// Adds to the counter without a lock, so it relies on search making its calls one at a time. Hits
// are appended in the order they arrive, and keep must already hold a list for each query.
bool sink(void* context, size_t query, const Hit* hits, size_t count) {
  Sink& s = *static_cast<Sink*>(context);
  s.hits += count;
  if (s.keep)
    for (size_t i = 0; i < count; ++i) (*s.keep)[query].emplace_back(hits[i].position, hits[i].score);
  return true;
}

// Passes all 100 queries as one batch; a failed search ends the program, so a timing never covers
// an incomplete run.
void run_search(const Data& d, uint32_t k, double threshold, unsigned threads, Sink* s) {
  vx::tool::fp::SearchOptions o;
  o.k = k;
  o.threshold = threshold;
  o.threads = threads;
  std::string error;
  if (!vx::tool::fp::search(d.db, d.queries.data(), kQueries, o, sink, s, &error)) {
    fprintf(stderr, "fp_bench: %s\n", error.c_str());
    exit(1);
  }
}

// The engine and the plain scan agree on every query, for both modes.
void check() {
  Data& d = data();
  // The two modes timed below: the best 10 without a threshold, and no limit from 0.7 up.
  for (auto [k, threshold] : {std::pair<uint32_t, double>{10, -1.0}, {0, 0.7}}) {
    std::vector<std::vector<std::pair<uint32_t, double>>> mine(kQueries);
    Sink s{0, &mine};
    run_search(d, k, threshold, 4, &s);
    std::vector<PlainHit> plain;
    // The engine answers all 100 queries with 4 threads, while the slower scan repeats queries 0,
    // 10, up to 90. Scores are compared for exact equality, so both sides must arrive at the same
    // double.
    for (size_t q = 0; q < kQueries; q += 10) {
      plain_scan(d.db, d.queries.data() + q * 32, k, threshold, &plain);
      bool same = plain.size() == mine[q].size();
      for (size_t i = 0; same && i < plain.size(); ++i)
        same = plain[i].position == mine[q][i].first && plain[i].score == mine[q][i].second;
      if (!same) {
        fprintf(stderr, "fp_bench: results differ from the plain scan (query %zu)\n", q);
        abort();
      }
    }
  }
}

void FpSearch(benchmark::State& state, uint32_t k, double threshold) {
  Data& d = data();
  // The benchmark argument is the thread count, and appears in the name as /1, /2 and so on.
  const unsigned threads = static_cast<unsigned>(state.range(0));
  Sink s;
  for (auto _ : state) run_search(d, k, threshold, threads, &s);
  benchmark::DoNotOptimize(s.hits);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kQueries));
  state.SetLabel(vx::tool::fp::kernel_name());
}
// Scans the queries one after another on the calling thread. It does not read its argument; Arg(1)
// only shapes the name.
void PlainScan(benchmark::State& state, uint32_t k, double threshold) {
  Data& d = data();
  std::vector<PlainHit> out;
  size_t hits = 0;
  for (auto _ : state)
    for (size_t q = 0; q < kQueries; ++q) {
      plain_scan(d.db, d.queries.data() + q * 32, k, threshold, &out);
      hits += out.size();
    }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kQueries));
}
void FpSearchKernel(benchmark::State& state, const char* kernel) {
  if (!vx::tool::fp::force_kernel(kernel)) {
    state.SkipWithError("this processor lacks the kernel");
    for (auto _ : state) {
    }
    return;
  }
  FpSearch(state, 10, -1);
  // force_kernel is not tied to a database or a search, so its choice reaches beyond this
  // benchmark. This call comes before the thread-scaling runs registered further down and before
  // PrintSummary asks for the kernel name.
  vx::tool::fp::force_kernel(nullptr);
}

void FpTop10(benchmark::State& s) { FpSearch(s, 10, -1); }
void PlainTop10(benchmark::State& s) { PlainScan(s, 10, -1); }
void FpThreshold07(benchmark::State& s) { FpSearch(s, 0, 0.7); }
void PlainThreshold07(benchmark::State& s) { PlainScan(s, 0, 0.7); }
void FpTop10Popcnt(benchmark::State& s) { FpSearchKernel(s, "popcnt"); }
void FpTop10Portable(benchmark::State& s) { FpSearchKernel(s, "portable"); }

// Wall time is used because the CPU time of the main thread would leave out the worker threads.
BENCHMARK(FpTop10)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration already scores 100 queries against all rows, 100 million pairs at the default
// count. The fixed count adds iterations:1 to the name, which PrintSummary has to spell out.
BENCHMARK(PlainTop10)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(FpThreshold07)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainThreshold07)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(FpTop10Popcnt)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FpTop10Portable)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Thread scaling; the threshold search visits a fixed set of rows, so it shows the
// split of the arena alone.
BENCHMARK(FpTop10)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FpThreshold07)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

void PrintSummary(const vxbench::Times& t) {
  FILE* out = vxbench::summary_out();
  const Data& d = data();
  // A benchmark that did not run reads as 0, and the ratio and speed-up lines are then left out.
  auto get = [&](const std::string& name) {
    auto it = t.find(name);
    return it == t.end() ? 0.0 : it->second;
  };
  fprintf(out, "\nfp search, %llu fingerprints of %u bits (%s), %zu queries, kernel %s\n",
          static_cast<unsigned long long>(d.db.count()), kBits, d.source.c_str(), kQueries, vx::tool::fp::kernel_name());
  auto ratio = [&](const char* what, const std::string& ours, const std::string& peer, const char* goal) {
    // Peer time over our time, so 2.00x means the engine takes half as long. Both sides are
    // registered in milliseconds; a different unit on one side would distort the ratio.
    const double a = get(ours), b = get(peer);
    if (a > 0 && b > 0) fprintf(out, "  %-44s %8.2fx  (%s)\n", what, b / a, goal);
  };
  ratio("top-10 vs plain popcount scan, 1 thread", "FpTop10/1/real_time", "PlainTop10/1/iterations:1/real_time",
        "goal >= 1.0");
  ratio("threshold 0.7 vs plain popcount scan, 1 thread", "FpThreshold07/1/real_time",
        "PlainThreshold07/1/iterations:1/real_time", "goal >= 3");
  ratio("top-10, popcnt kernel vs plain scan", "FpTop10Popcnt/1/real_time", "PlainTop10/1/iterations:1/real_time",
        "the kernel without AVX-512");
  ratio("top-10, portable kernel vs plain scan", "FpTop10Portable/1/real_time", "PlainTop10/1/iterations:1/real_time",
        "no popcount instruction");
  // An iteration covers 100 queries, so 250 ms becomes 2.5 ms per query.
  const double per_query = get("FpTop10/1/real_time") / kQueries;
  fprintf(out, "  top-10, 1 thread: %.3f ms per query (compare bench/fp_rdkit_bench.py)\n", per_query);
  for (const char* mode : {"FpTop10", "FpThreshold07"}) {
    const double one = get(std::string(mode) + "/1/real_time");
    // These counts must match the Arg values of the scaling benchmarks. If 1 thread takes 800 ms
    // and 4 take 250 ms, the speed-up is 3.20, or 80% of linear; the printed goal is 100 / 1.5,
    // shown as 67%.
    for (int n : {2, 4, 8, 15}) {
      const double tn = get(std::string(mode) + "/" + std::to_string(n) + "/real_time");
      if (one > 0 && tn > 0)
        fprintf(out, "  %-14s %2d threads: speed-up %5.2f of %2d (%.0f%% of linear; goal >= %.0f%%)\n", mode, n,
                one / tn, n, 100.0 * one / tn / n, 100.0 / 1.5);
    }
  }
  // At the default count the raw fingerprints take 256000000 bytes and the id text 7888890, so the
  // goal of 1.1 allows about 290 million bytes. The id end offsets are not part of the base.
  fprintf(out, "  index %zu bytes = %.4f x (raw %zu + ids %zu bytes)  (goal <= 1.1)\n", d.index_bytes,
          static_cast<double>(d.index_bytes) / static_cast<double>(d.raw_bytes + d.id_bytes), d.raw_bytes, d.id_bytes);
  fprintf(out, "  machine: %u hardware threads, shared with other work\n", std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char** argv) {
  vxbench::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Comes after the argument check, so a mistyped flag fails before the data is built.
  check();
  // kReal goes with UseRealTime on the registrations; kCpu would hide the work done by the search
  // threads.
  vxbench::TimesReporter reporter(vxbench::TimesReporter::Clock::kReal, PrintSummary);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
