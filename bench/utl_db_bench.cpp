// The disk-heap database against gdbm, LMDB and SQLite on one workload:
// 100 000 records of 100 bytes, each under a new named key. Phases: create and
// write, read all in random key order, find all by name, delete half, write the
// half again. Each peer keeps the same two ways in: a record by its number and a
// number by its name (gdbm and LMDB: two entries per item; SQLite: a table with
// an index on the name). Nobody syncs to disk: gdbm and our store never do, LMDB
// runs with MDB_NOSYNC and SQLite with synchronous=OFF, one transaction a phase.
// After the run the ratios (ours / peer) of every phase are printed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_times.hpp"
#include "utl_db.h"

#ifdef VXBASE_BENCH_GDBM
#include <gdbm.h>
#endif
#ifdef VXBASE_BENCH_LMDB
#include <lmdb.h>
#endif
#ifdef VXBASE_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace {

constexpr int kRecords = 100000;
constexpr int kRecordSize = 100;

// Names of 12 printable characters ("!" .. "~"): the bucket functions look at
// three bytes of a name, so how far names differ there sets the chain lengths
// (about 2.9 keys walked per find here).
struct Workload {
  std::vector<std::string> names, second_names;
  std::vector<int> order;  // a random permutation of 0 .. kRecords-1
  std::string record;
  Workload() {
    std::mt19937 rng(12345);
    auto make = [&] {
      std::string s(12, ' ');
      for (char& c : s) c = char('!' + rng() % 94);
      return s;
    };
    for (int i = 0; i < kRecords; ++i) names.push_back(make());
    for (int i = 0; i < kRecords / 2; ++i) second_names.push_back(make());
    for (int i = 0; i < kRecords; ++i) order.push_back(i);
    std::shuffle(order.begin(), order.end(), rng);
    record.assign(kRecordSize, 'r');
    for (int i = 0; i < kRecordSize; ++i) record[i] = char('a' + i % 26);
  }
};

const Workload& W() {
  static const Workload w;
  return w;
}

std::map<std::string, std::map<std::string, double>>& Times() {  // phase -> engine -> seconds
  static std::map<std::string, std::map<std::string, double>> t;
  return t;
}

std::string TempPath(const char* engine) {
  return "/tmp/vxbase_db_bench_" + std::to_string(getpid()) + "_" + engine;
}

const char* kPhases[] = {"1 create+write", "2 read random", "3 find by name", "4 delete half", "5 write again"};

// Each engine implements the five phases; the phase is timed, the earlier
// phases are its untimed setup.
struct Engine {
  virtual ~Engine() = default;
  virtual void create_and_write() = 0;  // ends with the data on the file
  virtual void open() = 0;
  virtual void read_random() = 0;
  virtual void find_all() = 0;
  virtual void delete_half() = 0;
  virtual void write_again() = 0;
  virtual void close() = 0;
  virtual void remove() = 0;
};

// ---------------------------------------------------------------- ours

template <bool kDefaults>
struct VxStore : Engine {
  std::string path = TempPath(kDefaults ? "vxdefault" : "vx");
  UtlDbHeader* db = nullptr;
  void create_and_write() override {
    unlink(path.c_str());
    // Tuned for the load: all entries in one segment, buckets for 100 000 names,
    // and 1 MiB chunks: the file is mapped, so a chunk costs nothing to load and
    // the 50 resident chunks hold the whole working set. The defaults (512
    // buckets, 8 KiB chunks) run as a second entry for comparison.
    if (kDefaults)
      UTL_DB_CREATE(path.c_str(), 0, 0, 0);
    else
      UTL_DB_XCREATE(path.c_str(), kRecords, 0, 131071, 1, 0, 0, 1048576, 1 << 16, nullptr);
    db = UTL_DB_OPEN(path.c_str(), "u", 0);
    for (int i = 0; i < kRecords; ++i) {
      int k = UTL_DB_GENKEY(db, W().names[i].c_str());
      UTL_DB_WRITE(db, k, kRecordSize, W().record.data());
    }
    UTL_DB_CLOSE(db);
    db = nullptr;
  }
  void open() override { db = UTL_DB_OPEN(path.c_str(), "u", 0); }
  void read_random() override {
    char buffer[256];
    long total = 0;
    for (int k : W().order) {
      int n = 0;
      UTL_DB_READ(db, k, sizeof buffer, buffer, &n);
      total += n;
    }
    if (total < long(kRecords) * kRecordSize) fprintf(stderr, "vx: short reads\n");
  }
  void find_all() override {
    int found = 0;
    for (int i : W().order) found += UTL_DB_FIND(db, -1, W().names[i].c_str()) == i;
    if (found != kRecords) fprintf(stderr, "vx: found %d\n", found);
  }
  void delete_half() override {
    for (int i = 0; i < kRecords; i += 2) UTL_DB_DELETE(db, i);
  }
  void write_again() override {
    for (int i = 0; i < kRecords / 2; ++i) {
      int k = UTL_DB_GENKEY(db, W().second_names[i].c_str());
      UTL_DB_WRITE(db, k, kRecordSize, W().record.data());
    }
    UTL_DB_FLUSH(db);
  }
  void close() override {
    if (db) UTL_DB_CLOSE(db);
    db = nullptr;
  }
  void remove() override { unlink(path.c_str()); }
};

using Vx = VxStore<false>;
using VxDefaults = VxStore<true>;

// ---------------------------------------------------------------- gdbm

#ifdef VXBASE_BENCH_GDBM
struct Gdbm : Engine {
  std::string path = TempPath("gdbm");
  GDBM_FILE db = nullptr;
  static datum D(const void* p, size_t n) { return datum{static_cast<char*>(const_cast<void*>(p)), int(n)}; }
  void put(int k, const std::string& name) {
    char key[5] = {'k', char(k), char(k >> 8), char(k >> 16), 0};
    gdbm_store(db, D(key, 4), D(W().record.data(), kRecordSize), GDBM_REPLACE);
    std::string n = "n" + name;
    gdbm_store(db, D(n.data(), n.size()), D(key + 1, 3), GDBM_REPLACE);
  }
  void create_and_write() override {
    unlink(path.c_str());
    db = gdbm_open(path.c_str(), 0, GDBM_NEWDB | GDBM_NOLOCK, 0644, nullptr);
    for (int i = 0; i < kRecords; ++i) put(i, W().names[i]);
    gdbm_close(db);
    db = nullptr;
  }
  void open() override { db = gdbm_open(path.c_str(), 0, GDBM_WRITER | GDBM_NOLOCK, 0644, nullptr); }
  void read_random() override {
    long total = 0;
    for (int k : W().order) {
      char key[4] = {'k', char(k), char(k >> 8), char(k >> 16)};
      datum v = gdbm_fetch(db, D(key, 4));
      total += v.dsize;
      free(v.dptr);
    }
    if (total < long(kRecords) * kRecordSize) fprintf(stderr, "gdbm: short reads\n");
  }
  void find_all() override {
    int found = 0;
    for (int i : W().order) {
      std::string n = "n" + W().names[i];
      datum v = gdbm_fetch(db, D(n.data(), n.size()));
      found += v.dptr != nullptr;
      free(v.dptr);
    }
    if (found != kRecords) fprintf(stderr, "gdbm: found %d\n", found);
  }
  void delete_half() override {
    for (int i = 0; i < kRecords; i += 2) {
      char key[4] = {'k', char(i), char(i >> 8), char(i >> 16)};
      gdbm_delete(db, D(key, 4));
      std::string n = "n" + W().names[i];
      gdbm_delete(db, D(n.data(), n.size()));
    }
  }
  void write_again() override {
    for (int i = 0; i < kRecords / 2; ++i) put(2 * i, W().second_names[i]);
    gdbm_sync(db);
  }
  void close() override {
    if (db) gdbm_close(db);
    db = nullptr;
  }
  void remove() override { unlink(path.c_str()); }
};
#endif

// ---------------------------------------------------------------- LMDB

#ifdef VXBASE_BENCH_LMDB
struct Lmdb : Engine {
  std::string path = TempPath("lmdb");
  MDB_env* env = nullptr;
  MDB_dbi records = 0, names = 0;
  MDB_txn* txn = nullptr;
  void begin(unsigned flags) { mdb_txn_begin(env, nullptr, flags, &txn); }
  void commit() {
    mdb_txn_commit(txn);
    txn = nullptr;
  }
  void put(int k, const std::string& name) {
    MDB_val key{sizeof k, &k}, value{kRecordSize, const_cast<char*>(W().record.data())};
    mdb_put(txn, records, &key, &value, 0);
    MDB_val n{name.size(), const_cast<char*>(name.data())};
    mdb_put(txn, names, &n, &key, 0);
  }
  void open_env() {
    mdb_env_create(&env);
    mdb_env_set_mapsize(env, size_t(1) << 30);
    mdb_env_set_maxdbs(env, 2);
    mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOSYNC, 0644);
  }
  void create_and_write() override {
    unlink(path.c_str());
    unlink((path + "-lock").c_str());
    open_env();
    begin(0);
    mdb_dbi_open(txn, "records", MDB_CREATE | MDB_INTEGERKEY, &records);
    mdb_dbi_open(txn, "names", MDB_CREATE, &names);
    for (int i = 0; i < kRecords; ++i) put(i, W().names[i]);
    commit();
    mdb_env_close(env);
    env = nullptr;
  }
  void open() override {
    open_env();
    begin(0);
    mdb_dbi_open(txn, "records", MDB_INTEGERKEY, &records);
    mdb_dbi_open(txn, "names", 0, &names);
    commit();
  }
  void read_random() override {
    begin(MDB_RDONLY);
    long total = 0;
    for (int k : W().order) {
      MDB_val key{sizeof k, &k}, value;
      if (mdb_get(txn, records, &key, &value) == 0) total += long(value.mv_size);
    }
    mdb_txn_abort(txn);
    txn = nullptr;
    if (total < long(kRecords) * kRecordSize) fprintf(stderr, "lmdb: short reads\n");
  }
  void find_all() override {
    begin(MDB_RDONLY);
    int found = 0;
    for (int i : W().order) {
      MDB_val n{W().names[i].size(), const_cast<char*>(W().names[i].data())}, value;
      found += mdb_get(txn, names, &n, &value) == 0;
    }
    mdb_txn_abort(txn);
    txn = nullptr;
    if (found != kRecords) fprintf(stderr, "lmdb: found %d\n", found);
  }
  void delete_half() override {
    begin(0);
    for (int i = 0; i < kRecords; i += 2) {
      MDB_val key{sizeof i, &i};
      mdb_del(txn, records, &key, nullptr);
      MDB_val n{W().names[i].size(), const_cast<char*>(W().names[i].data())};
      mdb_del(txn, names, &n, nullptr);
    }
    commit();
  }
  void write_again() override {
    begin(0);
    for (int i = 0; i < kRecords / 2; ++i) put(2 * i, W().second_names[i]);
    commit();
  }
  void close() override {
    if (env) mdb_env_close(env);
    env = nullptr;
  }
  void remove() override {
    unlink(path.c_str());
    unlink((path + "-lock").c_str());
  }
};
#endif

// ---------------------------------------------------------------- SQLite

#ifdef VXBASE_BENCH_SQLITE
struct Sqlite : Engine {
  std::string path = TempPath("sqlite");
  sqlite3* db = nullptr;
  void exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  void open_db() {
    sqlite3_open(path.c_str(), &db);
    exec("PRAGMA synchronous=OFF");
  }
  void insert(const std::vector<std::string>& list, int count, int step) {
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO items(id, name, data) VALUES(?, ?, ?)", -1, &st, nullptr);
    exec("BEGIN");
    for (int i = 0; i < count; ++i) {
      sqlite3_bind_int(st, 1, i * step);
      sqlite3_bind_text(st, 2, list[i].data(), int(list[i].size()), SQLITE_STATIC);
      sqlite3_bind_blob(st, 3, W().record.data(), kRecordSize, SQLITE_STATIC);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    exec("COMMIT");
    sqlite3_finalize(st);
  }
  void create_and_write() override {
    unlink(path.c_str());
    open_db();
    exec("CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, data BLOB)");
    exec("CREATE INDEX items_name ON items(name)");
    insert(W().names, kRecords, 1);
    sqlite3_close(db);
    db = nullptr;
  }
  void open() override { open_db(); }
  void read_random() override {
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "SELECT data FROM items WHERE id = ?", -1, &st, nullptr);
    long total = 0;
    for (int k : W().order) {
      sqlite3_bind_int(st, 1, k);
      if (sqlite3_step(st) == SQLITE_ROW) total += sqlite3_column_bytes(st, 0);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (total < long(kRecords) * kRecordSize) fprintf(stderr, "sqlite: short reads\n");
  }
  void find_all() override {
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "SELECT id FROM items WHERE name = ?", -1, &st, nullptr);
    int found = 0;
    for (int i : W().order) {
      sqlite3_bind_text(st, 1, W().names[i].data(), int(W().names[i].size()), SQLITE_STATIC);
      found += sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == i;
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (found != kRecords) fprintf(stderr, "sqlite: found %d\n", found);
  }
  void delete_half() override {
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "DELETE FROM items WHERE id = ?", -1, &st, nullptr);
    exec("BEGIN");
    for (int i = 0; i < kRecords; i += 2) {
      sqlite3_bind_int(st, 1, i);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    exec("COMMIT");
    sqlite3_finalize(st);
  }
  void write_again() override { insert(W().second_names, kRecords / 2, 2); }
  void close() override {
    if (db) sqlite3_close(db);
    db = nullptr;
  }
  void remove() override { unlink(path.c_str()); }
};
#endif

template <class E>
void RunPhase(benchmark::State& state, const char* engine, int phase) {
  W();
  for (auto _ : state) {
    state.PauseTiming();
    E e;
    if (phase > 0) {
      e.create_and_write();
      e.open();
    }
    if (phase > 3) e.delete_half();
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    switch (phase) {
      case 0: e.create_and_write(); break;
      case 1: e.read_random(); break;
      case 2: e.find_all(); break;
      case 3: e.delete_half(); break;
      case 4: e.write_again(); break;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    double& best = Times()[kPhases[phase]][engine];
    if (best == 0 || seconds < best) best = seconds;
    e.close();
    e.remove();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (phase >= 3 ? kRecords / 2 : kRecords));
}

void Register(const char* engine, void (*fn)(benchmark::State&, const char*, int)) {
  for (int p = 0; p < 5; ++p)
    benchmark::RegisterBenchmark((std::string(kPhases[p] + 2) + "/" + engine).c_str(),
                                 [fn, engine, p](benchmark::State& s) { fn(s, engine, p); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
}

}  // namespace

int main(int argc, char** argv) {
  Register("vxbase", RunPhase<Vx>);
  Register("vxbase-defaults", RunPhase<VxDefaults>);
#ifdef VXBASE_BENCH_GDBM
  Register("gdbm", RunPhase<Gdbm>);
#endif
#ifdef VXBASE_BENCH_LMDB
  Register("lmdb", RunPhase<Lmdb>);
#endif
#ifdef VXBASE_BENCH_SQLITE
  Register("sqlite", RunPhase<Sqlite>);
#endif
  vxbench::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fprintf(vxbench::summary_out(), "\nratios, vxbase time / peer time (best of the iterations; below 1 means vxbase is faster):\n");
  for (const auto& [phase, engines] : Times()) {
    auto ours = engines.find("vxbase");
    if (ours == engines.end()) continue;
    fprintf(vxbench::summary_out(), "  %-16s vxbase %8.1f ms", phase.c_str() + 2, ours->second * 1e3);
    for (const auto& [engine, seconds] : engines)
      if (engine != "vxbase") fprintf(vxbench::summary_out(), "   /%s %.2f", engine.c_str(), ours->second / seconds);
    fprintf(vxbench::summary_out(), "\n");
  }
  return 0;
}
