// The disk-heap database against gdbm, LMDB and SQLite, in one run.
//
// Keyed workload: 100 000 records of 100 bytes, each under a new named key, with
// two sets of names that real callers use: "rec%07d" and "CHEMBL%d" (sequential
// identifiers, which differ in few bytes). Phases: create and write all, read all
// in random key order, find all by name, delete half. Ours runs twice, with the
// library's default create arguments and with a table tuned for the load. Each
// peer keeps the same two ways in: a record by its number and a number by its
// name (gdbm and LMDB: two entries per item; SQLite: a table with an index on
// the name). Nobody syncs to disk here: gdbm and our store never do, LMDB runs
// with MDB_NOSYNC and SQLite with synchronous=OFF, one transaction a phase.
//
// Durable-flush workload: 1000 of the 100 000 records (every 100th) are changed
// and flushed: ours with UTL_DB_FLUSH as built (with the rollback journal where
// the library keeps one) and with the journal switched off, SQLite as one
// transaction with journal_mode=DELETE and synchronous=FULL.
//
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

// Switches the library's rollback journal on or off for handles opened
// afterwards (a test and benchmark hook of the library); absent in a library
// without a journal.
namespace vx::db {
// The weak attribute lets the program link when the library doesn't define this function. Its
// address is then null, so it has to be tested before every call, as VxFlush does.
void set_journal(bool enabled) __attribute__((weak));
}

namespace {

// Must stay even and a multiple of kChanged: delete_half expects exactly kRecords / 2 deletions,
// and the flush runs step through the keys by kRecords / kChanged, here 100.
constexpr int kRecords = 100000;
// Must not exceed the 256-byte read buffer in VxStore::read_random.
constexpr int kRecordSize = 100;
constexpr int kChanged = 1000;  // records changed per durable flush

// Used both as printf formats and, unexpanded, as labels in the benchmark names and in the keys of
// Times().
const char* kNameSets[] = {"rec%07d", "CHEMBL%d"};

struct Workload {
  std::vector<std::string> names;
  std::vector<int> order;  // a random permutation of 0 .. kRecords-1
  std::string record;
  explicit Workload(int set) {
    // The fixed seed gives each engine, and both name sets, the same permutation, so the access
    // pattern is equal throughout.
    std::mt19937 rng(12345);
    for (int i = 0; i < kRecords; ++i) {
      char name[32];
      // Set 0 counts from 0 and set 1 from 1: record 0 is "rec0000000" or "CHEMBL1", record 99999
      // is "rec0099999" or "CHEMBL100000". The record number is i in both.
      snprintf(name, sizeof name, kNameSets[set], set == 0 ? i : i + 1);
      names.push_back(name);
    }
    for (int i = 0; i < kRecords; ++i) order.push_back(i);
    std::shuffle(order.begin(), order.end(), rng);
    // The fill only sets the length; the loop below replaces every byte with a repeating alphabet,
    // so byte 26 is 'a' again.
    record.assign(kRecordSize, 'r');
    for (int i = 0; i < kRecordSize; ++i) record[i] = char('a' + i % 26);
  }
};

// Both workloads are built on the first call, whichever set is asked for, and live until the
// program ends. Engines can therefore keep a plain reference to one.
const Workload& W(int set) {
  static const Workload w0(0), w1(1);
  return set == 0 ? w0 : w1;
}

// Filled by RunPhase and NoteFlush, read by main for the ratios. A new entry starts at 0, which
// the writers take to mean that no time has been noted yet.
std::map<std::string, std::map<std::string, double>>& Times() {  // phase -> engine -> seconds
  static std::map<std::string, std::map<std::string, double>> t;
  return t;
}

// The process number keeps concurrent runs apart. Within one process an engine gets the same path
// each time, so its file has to be removed before the next iteration starts afresh.
std::string TempPath(const char* engine) {
  return "/tmp/vxbase_db_bench_" + std::to_string(getpid()) + "_" + engine;
}

// The index is the phase number in RunPhase's switch, so the order here and the cases there must
// change together.
const char* kPhases[] = {"write", "read random", "find by name", "delete half"};

// Each engine implements the phases; the phase is timed, the earlier phases
// are its untimed setup.
struct Engine {
  explicit Engine(int set) : w(W(set)) {}
  virtual ~Engine() = default;
  virtual void create_and_write() = 0;  // ends with the data on the file
  // Reopens what create_and_write left on file; the other phases need it to have been called
  // first.
  virtual void open() = 0;
  virtual void read_random() = 0;
  virtual void find_all() = 0;
  virtual void delete_half() = 0;
  // Must accept an engine that isn't open: after the write phase RunPhase calls it although
  // create_and_write has already closed the database.
  virtual void close() = 0;
  virtual void remove() = 0;
  const Workload& w;
};

// ---------------------------------------------------------------- ours

// Tuned for the load: all entries in one segment, buckets for 100 000 names and
// 1 MiB chunks (50 resident chunks hold the working set).
void CreateVx(const std::string& path, bool defaults) {
  // Clears away a file left by an earlier run; the result is ignored because usually there is
  // none.
  unlink(path.c_str());
  if (defaults)
    UTL_DB_CREATE(path.c_str(), 0, 0, 0);
  else
    UTL_DB_XCREATE(path.c_str(), kRecords, 0, 131071, 1, 0, 0, 1048576, 1 << 16, nullptr);
}

// The flag selects both the create arguments and the file name, so the two variants never share a
// file.
template <bool kDefaults>
struct VxStore : Engine {
  using Engine::Engine;
  std::string path = TempPath(kDefaults ? "vxdefault" : "vx");
  UtlDbHeader* db = nullptr;
  void create_and_write() override {
    CreateVx(path, kDefaults);
    db = UTL_DB_OPEN(path.c_str(), "u", 0);
    for (int i = 0; i < kRecords; ++i) {
      // The other phases rely on the new database handing out keys 0, 1, 2 and so on in step with
      // i: read_random reads by that number and find_all compares the key found with i.
      int k = UTL_DB_GENKEY(db, w.names[i].c_str());
      UTL_DB_WRITE(db, k, kRecordSize, w.record.data());
    }
    // Closing belongs to the timed phase, so the cost of getting the data to the file is counted.
    UTL_DB_CLOSE(db);
    db = nullptr;
  }
  void open() override { db = UTL_DB_OPEN(path.c_str(), "u", 0); }
  void read_random() override {
    char buffer[256];
    long total = 0;
    for (int k : w.order) {
      // Reset for every record, so a read that leaves n untouched adds nothing. A full pass adds
      // up to 10 000 000 bytes, and a smaller total is reported.
      int n = 0;
      UTL_DB_READ(db, k, sizeof buffer, buffer, &n);
      total += n;
    }
    if (total < long(kRecords) * kRecordSize) fprintf(stderr, "vx: short reads\n");
  }
  void find_all() override {
    int found = 0;
    // The comparison adds 1 only when the name leads back to its own record number, so a wrong key
    // counts as not found.
    for (int i : w.order) found += UTL_DB_FIND(db, -1, w.names[i].c_str()) == i;
    if (found != kRecords) fprintf(stderr, "vx: found %d\n", found);
  }
  // As the peers do it: the key is found by its name, then deleted.
  void delete_half() override {
    int deleted = 0;
    // Takes the even records 0, 2, ... 99998 and sums the return values, so the check below
    // expects 1 for each of the 50 000 deletions.
    for (int i = 0; i < kRecords; i += 2) deleted += UTL_DB_DELETE(db, UTL_DB_FIND(db, -1, w.names[i].c_str()));
    // The flush stays inside the timed phase, so changes still held in memory are paid for here
    // and not in the untimed close.
    UTL_DB_FLUSH(db);
    if (deleted != kRecords / 2) fprintf(stderr, "vx: deleted %d\n", deleted);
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
  using Engine::Engine;
  std::string path = TempPath("gdbm");
  GDBM_FILE db = nullptr;
  // gdbm's datum holds a non-const pointer even for input, hence the cast. The datum only borrows
  // the bytes, which must outlive the call.
  static datum D(const void* p, size_t n) { return datum{static_cast<char*>(const_cast<void*>(p)), int(n)}; }
  // Stores the two entries of one item: 'k' plus the number leads to the record, 'n' plus the name
  // leads to the number. The prefixes keep both kinds apart in gdbm's single key space.
  void put(int k, const std::string& name) {
    // The number is written as three bytes, lowest first: 70000 (0x011170) becomes 0x70, 0x11,
    // 0x01. That holds numbers up to 16 777 215. The closing zero is not stored.
    char key[5] = {'k', char(k), char(k >> 8), char(k >> 16), 0};
    gdbm_store(db, D(key, 4), D(w.record.data(), kRecordSize), GDBM_REPLACE);
    std::string n = "n" + name;
    // key + 1 skips the 'k', so the stored value is just the three number bytes, from which
    // delete_half rebuilds the record key.
    gdbm_store(db, D(n.data(), n.size()), D(key + 1, 3), GDBM_REPLACE);
  }
  void create_and_write() override {
    unlink(path.c_str());
    db = gdbm_open(path.c_str(), 0, GDBM_NEWDB | GDBM_NOLOCK, 0644, nullptr);
    for (int i = 0; i < kRecords; ++i) put(i, w.names[i]);
    gdbm_close(db);
    db = nullptr;
  }
  void open() override { db = gdbm_open(path.c_str(), 0, GDBM_WRITER | GDBM_NOLOCK, 0644, nullptr); }
  void read_random() override {
    long total = 0;
    for (int k : w.order) {
      char key[4] = {'k', char(k), char(k >> 8), char(k >> 16)};
      datum v = gdbm_fetch(db, D(key, 4));
      total += v.dsize;
      // gdbm_fetch returns memory from malloc that the caller owns. For a missing key dptr is
      // null, which free accepts.
      free(v.dptr);
    }
    if (total < long(kRecords) * kRecordSize) fprintf(stderr, "gdbm: short reads\n");
  }
  void find_all() override {
    int found = 0;
    for (int i : w.order) {
      std::string n = "n" + w.names[i];
      datum v = gdbm_fetch(db, D(n.data(), n.size()));
      found += v.dptr != nullptr;
      free(v.dptr);
    }
    if (found != kRecords) fprintf(stderr, "gdbm: found %d\n", found);
  }
  void delete_half() override {
    for (int i = 0; i < kRecords; i += 2) {
      std::string n = "n" + w.names[i];
      datum v = gdbm_fetch(db, D(n.data(), n.size()));
      // The length is checked before three bytes are read from the value. They go into the record
      // key as they are, with no need to turn them back into an int.
      if (v.dptr && v.dsize == 3) {
        char key[4] = {'k', v.dptr[0], v.dptr[1], v.dptr[2]};
        gdbm_delete(db, D(key, 4));
      }
      free(v.dptr);
      gdbm_delete(db, D(n.data(), n.size()));
    }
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
  using Engine::Engine;
  std::string path = TempPath("lmdb");
  MDB_env* env = nullptr;
  // Database handles belong to the open environment, so open() has to fetch them again after
  // create_and_write has closed it.
  MDB_dbi records = 0, names = 0;
  // The one current transaction, shared by begin, put and commit; each phase must end it before
  // the next begins.
  MDB_txn* txn = nullptr;
  void begin(unsigned flags) { mdb_txn_begin(env, nullptr, flags, &txn); }
  void commit() {
    mdb_txn_commit(txn);
    // LMDB frees the transaction on commit, so the pointer must not be used again.
    txn = nullptr;
  }
  // Needs an open write transaction. The record goes in under the raw bytes of k, and the same
  // MDB_val then serves as the value stored under the name.
  void put(int k, const std::string& name) {
    MDB_val key{sizeof k, &k}, value{kRecordSize, const_cast<char*>(w.record.data())};
    mdb_put(txn, records, &key, &value, 0);
    MDB_val n{name.size(), const_cast<char*>(name.data())};
    mdb_put(txn, names, &n, &key, 0);
  }
  void open_env() {
    mdb_env_create(&env);
    // The map size is the upper limit of the database, here 1 GiB. The records alone take 10 000
    // 000 bytes before keys, names and page overhead, which LMDB's 10 MiB default would not hold.
    mdb_env_set_mapsize(env, size_t(1) << 30);
    // Room for the two named databases; LMDB accepts this setting only before the environment is
    // opened.
    mdb_env_set_maxdbs(env, 2);
    // With MDB_NOSUBDIR the path is the data file itself and the lock file is the path plus
    // "-lock", which is why two files are unlinked.
    mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOSYNC, 0644);
  }
  void create_and_write() override {
    unlink(path.c_str());
    unlink((path + "-lock").c_str());
    open_env();
    begin(0);
    // MDB_INTEGERKEY compares keys as native integers and requires all of them to have the same
    // size, here that of an int.
    mdb_dbi_open(txn, "records", MDB_CREATE | MDB_INTEGERKEY, &records);
    mdb_dbi_open(txn, "names", MDB_CREATE, &names);
    for (int i = 0; i < kRecords; ++i) put(i, w.names[i]);
    commit();
    mdb_env_close(env);
    env = nullptr;
  }
  void open() override {
    open_env();
    begin(0);
    mdb_dbi_open(txn, "records", MDB_INTEGERKEY, &records);
    mdb_dbi_open(txn, "names", 0, &names);
    // The commit makes both handles usable in later transactions; an abort would close them again.
    commit();
  }
  void read_random() override {
    begin(MDB_RDONLY);
    long total = 0;
    for (int k : w.order) {
      MDB_val key{sizeof k, &k}, value;
      // LMDB returns a pointer into its map, so this counts the record's size without copying its
      // bytes.
      if (mdb_get(txn, records, &key, &value) == 0) total += long(value.mv_size);
    }
    // A read-only transaction has nothing to write, so aborting is enough to end it and release
    // its snapshot.
    mdb_txn_abort(txn);
    txn = nullptr;
    if (total < long(kRecords) * kRecordSize) fprintf(stderr, "lmdb: short reads\n");
  }
  void find_all() override {
    begin(MDB_RDONLY);
    int found = 0;
    for (int i : w.order) {
      MDB_val n{w.names[i].size(), const_cast<char*>(w.names[i].data())}, value;
      found += mdb_get(txn, names, &n, &value) == 0;
    }
    mdb_txn_abort(txn);
    txn = nullptr;
    if (found != kRecords) fprintf(stderr, "lmdb: found %d\n", found);
  }
  void delete_half() override {
    begin(0);
    for (int i = 0; i < kRecords; i += 2) {
      MDB_val n{w.names[i].size(), const_cast<char*>(w.names[i].data())}, value;
      if (mdb_get(txn, names, &n, &value) == 0) {
        int k;
        // The number is copied out because the pointer into the map is valid only until the next
        // change in this transaction, and because it may not be aligned for an int.
        memcpy(&k, value.mv_data, sizeof k);
        MDB_val key{sizeof k, &k};
        mdb_del(txn, records, &key, nullptr);
      }
      mdb_del(txn, names, &n, nullptr);
    }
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
  using Engine::Engine;
  std::string path = TempPath("sqlite");
  sqlite3* db = nullptr;
  void exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  void open_db() {
    sqlite3_open(path.c_str(), &db);
    // The setting belongs to the connection and not to the file, so it is made again at every
    // open.
    exec("PRAGMA synchronous=OFF");
  }
  void create_and_write() override {
    unlink(path.c_str());
    open_db();
    // An INTEGER PRIMARY KEY is SQLite's own row number, so reads by id go straight to the table
    // without a second index.
    exec("CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, data BLOB)");
    // Created before the rows, so keeping the index up to date is part of the timed write.
    exec("CREATE INDEX items_name ON items(name)");
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "INSERT INTO items(id, name, data) VALUES(?, ?, ?)", -1, &st, nullptr);
    // Without an explicit transaction SQLite would commit after every single insert.
    exec("BEGIN");
    for (int i = 0; i < kRecords; ++i) {
      sqlite3_bind_int(st, 1, i);
      // SQLITE_STATIC lets SQLite use the workload's memory without a copy; the strings outlive
      // the statement.
      sqlite3_bind_text(st, 2, w.names[i].data(), int(w.names[i].size()), SQLITE_STATIC);
      sqlite3_bind_blob(st, 3, w.record.data(), kRecordSize, SQLITE_STATIC);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    exec("COMMIT");
    // Statements have to be finalized first, since sqlite3_close refuses to close a connection
    // that still has some.
    sqlite3_finalize(st);
    sqlite3_close(db);
    db = nullptr;
  }
  void open() override { open_db(); }
  void read_random() override {
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "SELECT data FROM items WHERE id = ?", -1, &st, nullptr);
    long total = 0;
    for (int k : w.order) {
      sqlite3_bind_int(st, 1, k);
      if (sqlite3_step(st) == SQLITE_ROW) total += sqlite3_column_bytes(st, 0);
      // The statement must be reset before it can take the next binding.
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (total < long(kRecords) * kRecordSize) fprintf(stderr, "sqlite: short reads\n");
  }
  void find_all() override {
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "SELECT id FROM items WHERE name = ?", -1, &st, nullptr);
    int found = 0;
    for (int i : w.order) {
      sqlite3_bind_text(st, 1, w.names[i].data(), int(w.names[i].size()), SQLITE_STATIC);
      // The id is read only if the step produced a row; the row must also carry the expected
      // number to count.
      found += sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == i;
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (found != kRecords) fprintf(stderr, "sqlite: found %d\n", found);
  }
  void delete_half() override {
    sqlite3_stmt* st;
    // One statement does the whole job: SQLite finds the row through the name index and removes
    // the index entry along with it.
    sqlite3_prepare_v2(db, "DELETE FROM items WHERE name = ?", -1, &st, nullptr);
    exec("BEGIN");
    for (int i = 0; i < kRecords; i += 2) {
      sqlite3_bind_text(st, 1, w.names[i].data(), int(w.names[i].size()), SQLITE_STATIC);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    exec("COMMIT");
    sqlite3_finalize(st);
  }
  void close() override {
    if (db) sqlite3_close(db);
    db = nullptr;
  }
  void remove() override { unlink(path.c_str()); }
};
#endif

template <class E>
void RunPhase(benchmark::State& state, std::string engine, int set, int phase) {
  // Builds the workloads ahead of the loop, so making names and shuffling never fall into a
  // measured time.
  W(set);
  for (auto _ : state) {
    state.PauseTiming();
    // Every iteration gets a new engine and a new file, because delete_half uses up the data it
    // works on.
    E e(set);
    // Phase 0 creates the database itself and so needs no setup.
    if (phase > 0) {
      e.create_and_write();
      e.open();
    }
    state.ResumeTiming();
    // A second clock beside the library's own, because the ratios use the fastest single
    // iteration.
    auto start = std::chrono::steady_clock::now();
    switch (phase) {
      case 0: e.create_and_write(); break;
      case 1: e.read_random(); break;
      case 2: e.find_all(); break;
      case 3: e.delete_half(); break;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    // The key is name set plus phase, such as "CHEMBL%d find by name"; under it each engine keeps
    // its shortest time.
    double& best = Times()[std::string(kNameSets[set]) + " " + kPhases[phase]][engine];
    if (best == 0 || seconds < best) best = seconds;
    e.close();
    e.remove();
    state.ResumeTiming();
  }
  // The delete phase handles 50 000 items, the others 100 000.
  state.SetItemsProcessed(state.iterations() * (phase == 3 ? kRecords / 2 : kRecords));
}

template <class E>
void Register(const char* engine) {
  // Registers eight benchmarks per engine, with names such as "write/rec%07d/gdbm". The lambda
  // copies set, p and the engine pointer because it runs long after these loops have ended.
  for (int set = 0; set < 2; ++set)
    for (int p = 0; p < 4; ++p)
      benchmark::RegisterBenchmark((std::string(kPhases[p]) + "/" + kNameSets[set] + "/" + engine).c_str(),
                                   [engine, set, p](benchmark::State& s) { RunPhase<E>(s, engine, set, p); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3);
}

// ---------------------------------------------------------------- durable flush

const char kFlushPhase[] = "flush 1000 changed records";

// Keeps the shortest round per engine, as RunPhase does for the other phases.
void NoteFlush(const char* engine, double seconds) {
  double& best = Times()[kFlushPhase][engine];
  if (best == 0 || seconds < best) best = seconds;
}

// Ours: change every 100th record in place and flush.
void VxFlush(benchmark::State& state, bool journal) {
  // Only the run without a journal needs the switch; with a library that lacks it, that run is
  // skipped and the other still measures the flush as built.
  if (!journal && !vx::db::set_journal) {
    state.SkipWithError("this library has no journal switch");
    return;
  }
  // Has to come before UTL_DB_OPEN, as handles that are already open are not affected.
  if (vx::db::set_journal) vx::db::set_journal(journal);
  const Workload& w = W(0);
  std::string path = TempPath(journal ? "vxflush" : "vxflush_nojournal");
  CreateVx(path, false);
  UtlDbHeader* db = UTL_DB_OPEN(path.c_str(), "u", 0);
  for (int i = 0; i < kRecords; ++i) UTL_DB_WRITE(db, UTL_DB_GENKEY(db, w.names[i].c_str()), kRecordSize, w.record.data());
  // Writes out the setup, so the first timed round pays only for its own changes.
  UTL_DB_FLUSH(db);
  std::string changed = w.record;
  int round = 0;
  for (auto _ : state) {
    // The first byte goes through 'A' to 'Z' and starts over, so each round writes content that
    // differs from what is stored; the original record begins with a lowercase 'a'.
    changed[0] = char('A' + round++ % 26);
    auto start = std::chrono::steady_clock::now();
    // Steps by 100 through keys 0, 100, ... 99900, which makes 1000 writes.
    for (int k = 0; k < kRecords; k += kRecords / kChanged) UTL_DB_WRITE(db, k, kRecordSize, changed.data());
    UTL_DB_FLUSH(db);
    NoteFlush(journal ? "vxbase" : "vxbase-nojournal",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  UTL_DB_CLOSE(db);
  unlink(path.c_str());
  // The switch is global to the process, so it is turned back on for benchmarks that run later.
  if (vx::db::set_journal) vx::db::set_journal(true);
  state.SetItemsProcessed(state.iterations() * kChanged);
}

#ifdef VXBASE_BENCH_SQLITE
void SqliteFlush(benchmark::State& state) {
  // Serves only to build the file, name it and remove it. Its own connection, with
  // synchronous=OFF, is closed again by create_and_write, and the timed work uses a separate one.
  Sqlite s(0);
  s.create_and_write();
  sqlite3* db;
  sqlite3_open(s.path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  sqlite3_stmt* st;
  sqlite3_prepare_v2(db, "UPDATE items SET data = ? WHERE id = ?", -1, &st, nullptr);
  std::string changed = W(0).record;
  int round = 0;
  for (auto _ : state) {
    changed[0] = char('A' + round++ % 26);
    auto start = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int k = 0; k < kRecords; k += kRecords / kChanged) {
      // The blob is bound without a copy, so changed may be altered only between rounds, once all
      // steps that read it are done.
      sqlite3_bind_blob(st, 1, changed.data(), kRecordSize, SQLITE_STATIC);
      sqlite3_bind_int(st, 2, k);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // Noted as "sqlite", the name under which main prints the ratio, although the benchmark is
    // registered as "sqlite-full".
    NoteFlush("sqlite", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  s.remove();
  state.SetItemsProcessed(state.iterations() * kChanged);
}
#endif

void RegisterFlush() {
  benchmark::RegisterBenchmark("flush 1000/vxbase", [](benchmark::State& s) { VxFlush(s, true); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(20);
  benchmark::RegisterBenchmark("flush 1000/vxbase-nojournal", [](benchmark::State& s) { VxFlush(s, false); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(20);
#ifdef VXBASE_BENCH_SQLITE
  benchmark::RegisterBenchmark("flush 1000/sqlite-full", SqliteFlush)->Unit(benchmark::kMillisecond)->Iterations(20);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Names of our own variants must begin with "vxbase"; the summary below tells them from the
  // peers by that prefix.
  Register<Vx>("vxbase");
  Register<VxDefaults>("vxbase-defaults");
#ifdef VXBASE_BENCH_GDBM
  Register<Gdbm>("gdbm");
#endif
#ifdef VXBASE_BENCH_LMDB
  Register<Lmdb>("lmdb");
#endif
#ifdef VXBASE_BENCH_SQLITE
  Register<Sqlite>("sqlite");
#endif
  RegisterFlush();
  vxbench::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fprintf(vxbench::summary_out(), "\nratios, time of ours / time of the peer (best of the iterations; below 1 means ours is faster):\n");
  for (const auto& [phase, engines] : Times()) {
    for (const char* ours : {"vxbase", "vxbase-defaults"}) {
      auto mine = engines.find(ours);
      // A phase that was filtered out, or that this variant doesn't take part in, prints no line.
      if (mine == engines.end()) continue;
      fprintf(vxbench::summary_out(), "  %-28s %-16s %9.2f ms", phase.c_str(), ours, mine->second * 1e3);
      // Each engine without the "vxbase" prefix is a peer. With ours at 20 ms and the peer at 40
      // ms the line shows 0.50.
      for (const auto& [engine, seconds] : engines)
        if (engine.rfind("vxbase", 0) != 0) fprintf(vxbench::summary_out(), "   /%s %.2f", engine.c_str(), mine->second / seconds);
      fprintf(vxbench::summary_out(), "\n");
    }
    // Only the flush phase can hold both entries, so the journal's cost is printed there alone.
    auto with = engines.find("vxbase"), without = engines.find("vxbase-nojournal");
    if (with != engines.end() && without != engines.end())
      fprintf(vxbench::summary_out(), "  %-28s journal cost: with / without the journal %.2f\n", phase.c_str(), with->second / without->second);
  }
  if (!vx::db::set_journal)
    fprintf(vxbench::summary_out(), "  (this library has no journal switch: the flush is measured as built, without a journal)\n");
  return 0;
}
