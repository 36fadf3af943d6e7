// Opens arbitrary bytes as a database and runs a sequence of key, name and record
// operations on it.
//
// Input: a 2-byte little-endian length L, then L bytes of file image, then the
// operations. L = 0 makes a fresh database from parameters taken from the input.
// With the top bit of L set (the image is then L & 0x7FFF bytes long), a second
// length J and J bytes follow the image: a rollback journal laid beside it.
// The image's extension step, allocation unit and key increment are clamped so that a run
// stays small; every other header field is left as it came.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/utl_db_internal.h"
#include "utl_db.h"

namespace {

struct Input {
  const uint8_t* p;
  size_t n;
  bool empty() const { return n == 0; }
  uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  int word() { return byte() | byte() << 8; }
};

char path[64], journal[80];

void write_image(const uint8_t* image, size_t length) {
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  uint8_t copy[65536];
  memcpy(copy, image, length);
  auto clamp = [&](size_t offset, uint32_t limit) {
    if (length < offset + 4) return;
    uint32_t v;
    memcpy(&v, copy + offset, 4);
    if (v > limit) {
      v %= limit;
      memcpy(copy + offset, &v, 4);
    }
  };
  clamp(116, 1 << 12);  // extend_min
  clamp(140, 1 << 8);   // key_increment
  clamp(92, 1 << 12);   // alloc_unit
  if (write(fd, copy, length) != ssize_t(length)) {
  }
  close(fd);
}

void name_from(Input& in, char* name) {
  int length = in.byte() % 48;
  for (int i = 0; i < length; ++i) {
    uint8_t c = in.byte();
    name[i] = char(c ? c : 'a');
  }
  name[length] = 0;
}

UtlDbHeader* open_db(Input& in) {
  static const int chunks[] = {0, 0, 64, 8192, 16, 100, 4096, 0};
  uint8_t b = in.byte();
  vx::db::set_buffered_chunks(b & 0x10);
  return UTL_DB_OPEN(path, (b & 1) ? "r" : "u", chunks[(b >> 1) & 7]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!path[0]) snprintf(path, sizeof path, "/tmp/vxbase_db_fuzz_%d.db", int(getpid()));
  if (!journal[0]) snprintf(journal, sizeof journal, "%s-journal", path);
  Input in{data, size};
  size_t length = size_t(in.word());
  bool with_journal = length & 0x8000;
  length &= 0x7FFF;
  if (length > in.n) length = in.n;
  unlink(path);
  unlink(journal);
  if (length) {
    write_image(in.p, length);
    in.p += length;
    in.n -= length;
    if (with_journal) {
      size_t j = size_t(in.word());
      if (j > in.n) j = in.n;
      int fd = open(journal, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        if (write(fd, in.p, j) != ssize_t(j)) {
        }
        close(fd);
      }
      in.p += j;
      in.n -= j;
      // odd: unlock first (rolling the journal back), so that the ops run on the result
      if (in.byte() & 1) UTL_DB_UNLOCK(path);
    }
  } else {
    int keys = in.byte() % 40, increment = in.byte() % 40, buckets = in.byte() % 70, kind = in.byte() % 5;
    int unit = in.byte() % 40, limit = in.word() % 3000, chunk = in.word() % 9000, extend = in.word() % 9000;
    UTL_DB_XCREATE(path, keys, increment, buckets, kind, unit, limit, chunk, extend, "fuzz");
  }

  // The library reports on stderr; keep the run quiet.
  fflush(stderr);
  int saved = dup(2);
  int null_fd = getenv("VXBASE_DB_FUZZ_VERBOSE") ? -1 : open("/dev/null", O_WRONLY);
  if (null_fd >= 0) dup2(null_fd, 2);

  UtlDbHeader* db = open_db(in);
  int last_key = 0;
  static uint8_t buffer[70000];
  char name[64];
  for (int ops = 0; db && !in.empty() && ops < 200; ++ops) {
    uint8_t op = in.byte();
    int key = (op & 0x80) ? last_key : int(in.byte()) - 4;
    switch (op % 11) {
      case 0:
        name_from(in, name);
        last_key = UTL_DB_GENKEY(db, name[0] || (op & 0x40) ? name : nullptr);
        break;
      case 1:
        UTL_DB_DELETE(db, key);
        break;
      case 2: {
        int n = in.word() % 3000;
        for (int i = 0; i < n; ++i) buffer[i] = uint8_t(i * 7 + op);
        UTL_DB_WRITE(db, key, n, buffer);
        break;
      }
      case 3: {
        int got = 0;
        UTL_DB_READ(db, key, (op & 0x40) ? int(sizeof buffer) : in.byte() * 8, buffer, &got);
        break;
      }
      case 4: {
        int capacity = 0;
        UTL_DB_INFO(db, key, in.byte() % 64, name, &capacity);
        break;
      }
      case 5:
        UTL_DB_FIND(db, key, nullptr);
        break;
      case 6:
        name_from(in, name);
        for (int k = UTL_DB_FIND(db, -1, name), steps = 0; k >= 0 && steps < 50; ++steps)
          k = UTL_DB_FIND_NEXT(db, k, name);
        break;
      case 7:
        name_from(in, name);
        UTL_DB_FIND_NEXT(db, key, name);
        break;
      case 8:
        UTL_DB_FLUSH(db);
        break;
      case 9:
        UTL_DB_CLOSE(db);
        db = open_db(in);
        break;
      case 10:
        UTL_DB_CLOSE(db);
        UTL_DB_UNLOCK(path);
        db = open_db(in);
        break;
    }
  }
  if (db) UTL_DB_CLOSE(db);
  UTL_DB_UNLOCK(path);

  fflush(stderr);
  if (saved >= 0) {
    dup2(saved, 2);
    close(saved);
  }
  if (null_fd >= 0) close(null_fd);
  unlink(path);
  unlink(journal);
  return 0;
}
