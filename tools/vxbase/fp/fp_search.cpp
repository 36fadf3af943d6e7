// Similarity search over a popcount-sorted arena.
//
// For a query with popcount a and a target with popcount b, Tanimoto is at most
// min(a, b) / max(a, b). Each query first scans its own popcount bucket, where its
// best targets usually are; then the buckets are visited outward, always the side
// whose bound is higher, until neither side can reach the threshold or (with k
// hits held) the k-th best score: a bucket whose bound is below either is never
// compared. A tie with the k-th score is still compared, since an earlier input
// position wins it. Within a bucket the smallest common count that can still
// qualify is worked out once, so the inner loop is a popcount of q & t and an
// integer compare.
//
// Queries of similar popcount are searched in groups that share each block of
// rows while it is in the first-level cache, so the arena is read once per group
// rather than once per query.
//
// Threads split every bucket into equal stripes; each keeps its own best k and
// publishes its k-th score per query, which every thread may use as a floor (k
// targets at least that good exist). The merge orders all hits by (score
// descending, input position ascending), a total order, so the result is the same
// for any number of threads.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "fp_engine.hpp"
#include "utl_error.h"
#include "utl_set.h"

namespace vx::tool::fp {
namespace {

// out[i] = |q & row i| for n rows of `words` words.
using CountFn = void (*)(const uint64_t* q, const uint64_t* rows, size_t n, uint32_t words, uint32_t* out);
using PopFn = uint32_t (*)(const uint64_t* row, uint32_t words);

void count_portable(const uint64_t* q, const uint64_t* rows, size_t n, uint32_t words, uint32_t* out) {
  for (size_t i = 0; i < n; ++i, rows += words) {
    uint32_t c = 0;
    for (uint32_t w = 0; w < words; ++w) c += static_cast<uint32_t>(__builtin_popcountll(q[w] & rows[w]));
    out[i] = c;
  }
}
uint32_t pop_portable(const uint64_t* row, uint32_t words) {
  uint32_t c = 0;
  for (uint32_t w = 0; w < words; ++w) c += static_cast<uint32_t>(__builtin_popcountll(row[w]));
  return c;
}

#if defined(__x86_64__)
#define VX_FP_X86 1

__attribute__((target("popcnt"))) void count_popcnt(const uint64_t* q, const uint64_t* rows, size_t n, uint32_t words,
                                                    uint32_t* out) {
  for (size_t i = 0; i < n; ++i, rows += words) {
    uint64_t c0 = 0, c1 = 0;
    uint32_t w = 0;
    for (; w + 2 <= words; w += 2) {
      c0 += static_cast<uint64_t>(__builtin_popcountll(q[w] & rows[w]));
      c1 += static_cast<uint64_t>(__builtin_popcountll(q[w + 1] & rows[w + 1]));
    }
    if (w < words) c0 += static_cast<uint64_t>(__builtin_popcountll(q[w] & rows[w]));
    out[i] = static_cast<uint32_t>(c0 + c1);
  }
}
__attribute__((target("popcnt"))) uint32_t pop_popcnt(const uint64_t* row, uint32_t words) {
  uint64_t c = 0;
  for (uint32_t w = 0; w < words; ++w) c += static_cast<uint64_t>(__builtin_popcountll(row[w]));
  return static_cast<uint32_t>(c);
}

#define VX_AVX512 __attribute__((target("avx512f,avx512vpopcntdq")))
// g++ 12's own AVX-512 headers draw false "may be used uninitialized" reports.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Rows of exactly 32 words (2048 bits): the query stays in four registers.
VX_AVX512 void count_avx512_32(const uint64_t* q, const uint64_t* rows, size_t n, uint32_t* out) {
  const __m512i q0 = _mm512_loadu_si512(q), q1 = _mm512_loadu_si512(q + 8), q2 = _mm512_loadu_si512(q + 16),
                q3 = _mm512_loadu_si512(q + 24);
  for (size_t i = 0; i < n; ++i, rows += 32) {
    __m512i a = _mm512_popcnt_epi64(_mm512_and_si512(q0, _mm512_loadu_si512(rows)));
    __m512i b = _mm512_popcnt_epi64(_mm512_and_si512(q1, _mm512_loadu_si512(rows + 8)));
    a = _mm512_add_epi64(a, _mm512_popcnt_epi64(_mm512_and_si512(q2, _mm512_loadu_si512(rows + 16))));
    b = _mm512_add_epi64(b, _mm512_popcnt_epi64(_mm512_and_si512(q3, _mm512_loadu_si512(rows + 24))));
    out[i] = static_cast<uint32_t>(_mm512_reduce_add_epi64(_mm512_add_epi64(a, b)));
  }
}

VX_AVX512 void count_avx512(const uint64_t* q, const uint64_t* rows, size_t n, uint32_t words, uint32_t* out) {
  if (words == 32) return count_avx512_32(q, rows, n, out);
  const uint32_t full = words / 8;
  const __mmask8 tail = static_cast<__mmask8>((1u << (words % 8)) - 1u);
  for (size_t i = 0; i < n; ++i, rows += words) {
    __m512i acc = _mm512_setzero_si512();
    for (uint32_t k = 0; k < full; ++k)
      acc = _mm512_add_epi64(
          acc, _mm512_popcnt_epi64(_mm512_and_si512(_mm512_loadu_si512(q + 8 * k), _mm512_loadu_si512(rows + 8 * k))));
    if (tail) {
      const __m512i x = _mm512_maskz_loadu_epi64(tail, q + 8 * full), y = _mm512_maskz_loadu_epi64(tail, rows + 8 * full);
      acc = _mm512_add_epi64(acc, _mm512_popcnt_epi64(_mm512_and_si512(x, y)));
    }
    out[i] = static_cast<uint32_t>(_mm512_reduce_add_epi64(acc));
  }
}
#pragma GCC diagnostic pop
#endif

struct Kernel {
  const char* name;
  CountFn count;
  PopFn pop;
};

constexpr Kernel kPortable{"portable", count_portable, pop_portable};
#ifdef VX_FP_X86
constexpr Kernel kPopcnt{"popcnt", count_popcnt, pop_popcnt};
constexpr Kernel kAvx512{"avx512", count_avx512, pop_popcnt};
#endif

const Kernel* detect() {
#ifdef VX_FP_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq")) return &kAvx512;
  if (__builtin_cpu_supports("popcnt")) return &kPopcnt;
#endif
  return &kPortable;
}

std::atomic<const Kernel*> forced{nullptr};

const Kernel& kernel() {
  static const Kernel* const chosen = detect();
  const Kernel* f = forced.load(std::memory_order_relaxed);
  return f ? *f : *chosen;
}

bool better(const Hit& a, const Hit& b) {
  return a.score > b.score || (a.score == b.score && a.position < b.position);
}

// The library's coefficient for these counts: c / u, 1.0 for two empty sets.
double score_of(uint32_t c, uint32_t u) { return u == 0 ? 1.0 : static_cast<double>(c) / static_cast<double>(u); }

// Highest Tanimoto a target of popcount b can reach against a query of popcount a.
double bound(uint32_t a, uint32_t b) {
  const uint32_t lo = std::min(a, b), hi = std::max(a, b);
  return score_of(lo, hi);
}

// Smallest common count c (0 .. min(a, b)) whose score reaches `floor`; min(a, b) + 1
// when none does. The score rises with c, so a search from an estimate suffices.
uint32_t min_common(uint32_t a, uint32_t b, double floor) {
  const uint32_t top = std::min(a, b);
  if (floor <= 0) return 0;
  auto ok = [&](uint32_t c) { return score_of(c, a + b - c) >= floor; };
  if (!ok(top)) return top + 1;
  double est = floor * static_cast<double>(a + b) / (1.0 + floor);
  uint32_t c = est <= 0 ? 0 : std::min(top, static_cast<uint32_t>(est));
  while (c > 0 && ok(c - 1)) --c;
  while (!ok(c)) ++c;
  return c;
}

// Queries searched together: they share each block of rows while it is in the
// first-level cache, so the arena is read once per group instead of once per query.
constexpr size_t kGroup = 16;
constexpr size_t kLocks = 64;

// Scores are never negative, so their bit patterns order as the doubles do.
uint64_t score_bits(double s) {
  uint64_t v;
  memcpy(&v, &s, sizeof v);
  return v;
}
double bits_score(uint64_t v) {
  double s;
  memcpy(&s, &v, sizeof s);
  return s;
}

struct Job {
  const Db* db;
  const uint64_t* queries;
  const uint32_t* query_pops;
  const size_t* order;  // the batch's queries by popcount
  size_t first, count;  // the batch: queries first .. first + count - 1
  const SearchOptions* options;
  unsigned threads;
  std::vector<std::vector<Hit>>* results;  // [query in batch * threads + thread]
  // Per query in the batch: the highest k-th score any thread holds. Every thread
  // may drop what scores below it, since k better targets already exist.
  std::atomic<uint64_t>* floors;
  std::atomic<size_t>* done;
  std::vector<double>* best;  // per query in the batch: the best k scores any thread kept (a min-heap)
  std::mutex* locks;          // kLocks of them, for `best`
};

// One thread's stripe of every bucket for a group of queries of similar popcount.
void search_group(const Job& job, const size_t* members, size_t g, unsigned t, uint32_t* counts) {
  const Db& db = *job.db;
  const SearchOptions& o = *job.options;
  const CountFn count = kernel().count;
  const uint32_t nb = db.num_bits(), words = db.words();
  const unsigned threads = job.threads;
  const bool topk = o.k > 0;
  const size_t block = std::max<size_t>(16, 16384 / (8 * size_t{words}));

  const uint64_t* q[kGroup];
  uint32_t a[kGroup];
  std::vector<Hit>* heap[kGroup];
  std::atomic<uint64_t>* shared[kGroup];
  bool done_lo[kGroup], done_hi[kGroup];
  for (size_t i = 0; i < g; ++i) {
    const size_t qi = members[i];
    q[i] = job.queries + qi * words;
    a[i] = job.query_pops[qi];
    heap[i] = &(*job.results)[(qi - job.first) * threads + t];
    heap[i]->clear();
    shared[i] = &job.floors[qi - job.first];
    done_lo[i] = done_hi[i] = false;
  }
  // The lowest score query i may still take: the threshold, its own k-th score
  // and the best k-th score of any thread.
  auto floor_of = [&](size_t i) {
    double f = o.threshold;
    if (topk) {
      if (heap[i]->size() == o.k) f = std::max(f, heap[i]->front().score);
      f = std::max(f, bits_score(shared[i]->load(std::memory_order_relaxed)));
    }
    return f;
  };

  // Scans this thread's stripe of bucket b for the na queries active[] (each
  // taking common counts from need[] up); drops a query once its floor passes b's bound.
  auto scan_bucket = [&](uint32_t b, size_t* active, uint32_t* need, size_t na) {
      const uint64_t b0 = db.bucket(b), len = db.bucket(b + 1) - b0;
      if (len == 0) return;
      uint64_t r = b0 + len * t / threads;
      const uint64_t end = b0 + len * (t + 1) / threads;
      while (r < end && na > 0) {
        const size_t m = static_cast<size_t>(std::min<uint64_t>(block, end - r));
        for (size_t j = 0; j < na; ++j) {
          const size_t i = active[j];
          std::vector<Hit>& h = *heap[i];
          count(q[i], db.row(r), m, words, counts);
          uint32_t want = need[j];
          for (size_t x = 0; x < m; ++x) {
            const uint32_t c = counts[x];
            if (c < want) continue;
            const uint32_t u = a[i] + b - c;
            Hit hit{static_cast<uint32_t>(r + x), db.position(r + x), c, u, score_of(c, u)};
            if (hit.score < o.threshold) continue;
            if (!topk) {
              h.push_back(hit);
              continue;
            }
            if (h.size() < o.k) {
              h.push_back(hit);
              std::push_heap(h.begin(), h.end(), better);
            } else if (better(hit, h.front())) {
              std::pop_heap(h.begin(), h.end(), better);
              h.back() = hit;
              std::push_heap(h.begin(), h.end(), better);
            } else {
              continue;
            }
            if (threads > 1) {
              // Every hit a thread keeps also joins the query's best k scores over
              // all threads; once k are there, the lowest is everyone's floor.
              const size_t qb = members[i] - job.first;
              std::lock_guard<std::mutex> lock(job.locks[qb % kLocks]);
              std::vector<double>& best = job.best[qb];
              if (best.size() < o.k) {
                best.push_back(hit.score);
                std::push_heap(best.begin(), best.end(), std::greater<double>());
              } else if (hit.score > best.front()) {
                std::pop_heap(best.begin(), best.end(), std::greater<double>());
                best.back() = hit.score;
                std::push_heap(best.begin(), best.end(), std::greater<double>());
              }
              if (best.size() == o.k) shared[i]->store(score_bits(best.front()), std::memory_order_relaxed);
            }
            if (h.size() == o.k || threads > 1) want = min_common(a[i], b, floor_of(i));
          }
        }
        r += m;
        // Other threads may have raised the floors meanwhile.
        size_t kept = 0;
        for (size_t j = 0; j < na; ++j) {
          const size_t i = active[j];
          const double f = floor_of(i);
          if (bound(a[i], b) < f) continue;
          active[kept] = i;
          need[kept++] = min_common(a[i], b, f);
        }
        na = kept;
      }
  };

  size_t active[kGroup];
  uint32_t need[kGroup];
  // First each query's own popcount, where its best targets usually are: the
  // floors it sets keep the group's walk below short.
  for (size_t i = 0; i < g; ++i) {
    active[0] = i;
    need[0] = min_common(a[i], a[i], floor_of(i));
    scan_bucket(a[i], active, need, 1);
  }
  int64_t lo = a[g / 2], hi = lo + 1;  // outward from the group's median popcount
  bool lo_open = true, hi_open = true;
  while (true) {
    lo_open = lo_open && lo >= 0;
    hi_open = hi_open && hi <= static_cast<int64_t>(nb);
    if (!lo_open && !hi_open) break;
    double blo = -1, bhi = -1;
    for (size_t i = 0; i < g; ++i) {
      if (lo_open) blo = std::max(blo, bound(a[i], static_cast<uint32_t>(lo)));
      if (hi_open) bhi = std::max(bhi, bound(a[i], static_cast<uint32_t>(hi)));
    }
    const bool take_lo = lo_open && (!hi_open || blo >= bhi);
    const uint32_t b = static_cast<uint32_t>(take_lo ? lo-- : hi++);
    // Which queries still want this bucket; a query below its bound on the far
    // side of its own popcount never wants a bucket further out on that side.
    size_t na = 0;
    bool all_done = true;
    for (size_t i = 0; i < g; ++i) {
      const double f = floor_of(i);
      const bool reach = bound(a[i], b) >= f;
      bool& side_done = take_lo ? done_lo[i] : done_hi[i];
      if (!reach && (take_lo ? b <= a[i] : b >= a[i])) side_done = true;
      all_done = all_done && side_done;
      if (reach && b != a[i]) {
        active[na] = i;
        need[na++] = min_common(a[i], b, f);
      }
    }
    if (all_done) (take_lo ? lo_open : hi_open) = false;
    if (na > 0) scan_bucket(b, active, need, na);
  }
}

void run_job(const Job& job, unsigned t) {
  std::vector<uint32_t> counts(std::max<size_t>(16, 16384 / (8 * size_t{job.db->words()})));
  for (size_t i = 0; i < job.count; i += kGroup) {
    const size_t g = std::min(kGroup, job.count - i);
    search_group(job, job.order + i, g, t, counts.data());
    job.done->fetch_add(g, std::memory_order_relaxed);
  }
}

// A scratch bit set of the library holding `words` words of a fingerprint.
void load_set(UtlSet* set, const uint64_t* words, uint32_t num_bits) {
  memcpy(set->data, words, 4 * static_cast<size_t>((num_bits + 31) / 32));
}

}  // namespace

uint32_t row_popcount(const uint64_t* row, uint32_t words) { return kernel().pop(row, words); }

const char* kernel_name() { return kernel().name; }

bool force_kernel(const char* name) {
  if (!name) {
    forced.store(nullptr);
    return true;
  }
  const Kernel* k = nullptr;
  if (!strcmp(name, "portable")) k = &kPortable;
#ifdef VX_FP_X86
  __builtin_cpu_init();
  if (!strcmp(name, "popcnt") && __builtin_cpu_supports("popcnt")) k = &kPopcnt;
  if (!strcmp(name, "avx512") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq"))
    k = &kAvx512;
#endif
  if (!k) return false;
  forced.store(k);
  return true;
}

bool search(const Db& db, const uint64_t* queries, size_t query_count, const SearchOptions& options, EmitFn emit,
            void* context, std::string* error) {
  const uint32_t words = db.words(), nb = db.num_bits();
  const unsigned threads = std::max(1u, options.threads);
  std::vector<uint32_t> pops(query_count);
  for (size_t i = 0; i < query_count; ++i) pops[i] = row_popcount(queries + i * words, words);

  UtlSet* qs = UTL_SET_CREATE(static_cast<int>(nb));
  UtlSet* ts = UTL_SET_CREATE(static_cast<int>(nb));
  if (!qs || !ts) {
    UTL_SET_DESTROY(qs);
    UTL_SET_DESTROY(ts);
    UTL_ERROR_CLEAR();
    *error = "out of memory";
    return false;
  }
  struct Sets {
    UtlSet *q, *t;
    ~Sets() {
      UTL_SET_DESTROY(q);
      UTL_SET_DESTROY(t);
    }
  } sets{qs, ts};

  const size_t batch = std::max<size_t>(1, std::min<size_t>(1024, 65536 / threads));
  std::vector<std::vector<Hit>> results(batch * threads);
  std::vector<Hit> merged;
  std::atomic<size_t> done{0};
  const auto start = std::chrono::steady_clock::now();
  bool shown = false;
  for (size_t first = 0; first < query_count; first += batch) {
    const size_t n = std::min(batch, query_count - first);
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = first + i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return pops[x] < pops[y]; });
    std::vector<std::atomic<uint64_t>> floors(n);
    for (auto& f : floors) f.store(0, std::memory_order_relaxed);
    std::vector<std::vector<double>> best(threads > 1 && options.k ? n : 0);
    std::vector<std::mutex> locks(kLocks);
    Job job{&db,  queries, pops.data(), order.data(), first, n, &options, threads, &results, floors.data(), &done,
            best.data(), locks.data()};
    std::mutex m;
    std::condition_variable cv;
    unsigned finished = 0;
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        run_job(job, t);
        std::lock_guard<std::mutex> lock(m);
        ++finished;
        cv.notify_one();
      });
    {
      std::unique_lock<std::mutex> lock(m);
      while (!cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return finished == threads; }))
        if (options.progress && std::chrono::steady_clock::now() - start > std::chrono::seconds(1)) {
          fprintf(stderr, "\rvxbase: fp search: %zu of %zu queries", done.load() / threads, query_count);
          fflush(stderr);
          shown = true;
        }
    }
    for (std::thread& th : pool) th.join();

    for (size_t i = 0; i < n; ++i) {
      merged.clear();
      for (unsigned t = 0; t < threads; ++t) {
        const std::vector<Hit>& part = results[i * threads + t];
        merged.insert(merged.end(), part.begin(), part.end());
      }
      std::sort(merged.begin(), merged.end(), better);
      if (options.k && merged.size() > options.k) merged.resize(options.k);
      // The reported scores are the bit-set family's own.
      load_set(qs, queries + (first + i) * words, nb);
      for (Hit& h : merged) {
        load_set(ts, db.row(h.row), nb);
        int c = -1, u = -1;
        double s = -1;
        UTL_SET_TANIMOTO(qs, ts, &c, &u, &s);
        if (c != static_cast<int>(h.common) || u != static_cast<int>(h.uni) || s != h.score) {
          *error = "internal error: the search kernel disagrees with UTL_SET_TANIMOTO";
          return false;
        }
        h.score = s;
      }
      if (!emit(context, first + i, merged.data(), merged.size())) return false;
    }
  }
  if (shown) {
    fprintf(stderr, "\rvxbase: fp search: %zu of %zu queries\n", query_count, query_count);
    fflush(stderr);
  }
  return true;
}

}  // namespace vx::tool::fp
