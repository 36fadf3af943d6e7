// db_format - the on-disk format of the disk-heap database and of its rollback
// journal, in one place: sizes, field offsets, magics and the bucket function.
// Header-only (constants and inline functions), so that the library and the
// vxbase tool, which sees none of the library's internal symbols, read the same
// definition.
//
// Database file. Every integer is a 32-bit little-endian word; sizes and
// addresses are byte offsets from the start of the file. A "block address" is
// the offset of an 11-byte block header, a "data address" is block address + 11;
// free lists hold block addresses, every other reference is a data address.
//
//   0    +------------------------------------------------------------+
//        | magic "KDBH" (closed) / "LDBH" (open for update)         4 |
//   4    | reserved 0                                                4 |
//   8    | reserved 0                                                4 |
//   12   | title, NUL-terminated when shorter                       80 |
//   92   | alloc_unit  small_limit  hash_kind  small_table(=156)  4x4 |
//   108  | free_list  chunk_size  extend_min  first_segment       4x4 |
//   124  | hash_table  last_segment  key_count  free_key_count    4x4 |
//   140  | key_increment  bucket_count  free_key_head             4x3 |
//   152  | reserved (written as 0, never read)                      4 |
//   156  +------------------------------------------------------------+
//        | small free-list table: small_limit / alloc_unit + 1 words;  |
//        | word c-1 = first free block of data size c * alloc_unit    |
//        +------------------------------------------------------------+
//        | blocks, back to back, the file only grows                  |
//        +------------------------------------------------------------+
//
//   block        size(4) | next(4, free blocks: same list, 0 ends) | unused(3) | data(size)
//   key segment  next_segment(4) | entry_count(4) | entry(16) x entry_count
//   key entry    state(4)  in use: the key number; free: 0x80000000 | next free key
//                name(4)   data address of the name block, 0: none
//                chain(4)  next key of the same hash bucket, top bit set ends the chain
//                record(4) data address of the record block, 0: none
//   name block   length(1) | characters (no terminator)
//   hash table   bucket_count words: first key of the bucket's chain, 0x80000000 empty
//
// A new file: header, zeroed table, the first segment's block (all entries free,
// chained upwards), the hash table's block (all buckets empty). With the defaults
// that is 156 + 516 + (11 + 8200) + (11 + 2048) = 10942 bytes.
//
// Journal file (FILE-journal): a sequence of segments, one per write-back since
// the last commit; integers little-endian:
//
//   0   magic "vxdbjrn1"                         8
//   8   length of the file at the last commit    8
//   16  number of records                        4
//   20  bytes of records that follow             4
//   24  checksum of bytes 0..23 and the records  8   (64-bit FNV-1a)
//   32  records: offset(4) length(4) original bytes(length)
//
// A segment that is short or fails its checksum, and all after it, were never
// acted on (the file is written only after its segment is on the disk).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vx::db {

// ---------------------------------------------------------------- database file

inline constexpr int kHeaderSize = 156;
inline constexpr int kHeaderFields = 152;  // the part a handle mirrors byte for byte
inline constexpr char kClosedMagic[4] = {'K', 'D', 'B', 'H'};
inline constexpr char kLockMagic[4] = {'L', 'D', 'B', 'H'};

// Byte offsets of the header's fields.
inline constexpr int kTitleOffset = 12, kTitleSize = 80;
inline constexpr int kAllocUnitOffset = 92, kSmallLimitOffset = 96, kHashKindOffset = 100, kSmallTableOffset = 104;
inline constexpr int kFreeListOffset = 108, kChunkSizeOffset = 112, kExtendMinOffset = 116,
                     kFirstSegmentOffset = 120;
inline constexpr int kHashTableOffset = 124, kLastSegmentOffset = 128, kKeyCountOffset = 132,
                     kFreeKeyCountOffset = 136;
inline constexpr int kKeyIncrementOffset = 140, kBucketCountOffset = 144, kFreeKeyHeadOffset = 148;

inline constexpr int kBlockHeader = 11;  // size(4) next(4) unused(3)
inline constexpr int kBlockNextOffset = 4;
inline constexpr int kSegmentHead = 8;  // next_segment(4) entry_count(4)
inline constexpr int kSegmentCountOffset = 4;
inline constexpr int kEntrySize = 16;  // state name chain record
inline constexpr int kEntryNameOffset = 4, kEntryChainOffset = 8, kEntryRecordOffset = 12;
inline constexpr uint32_t kTopBit = 0x80000000u;  // a free key's state, a chain's end, an empty bucket
inline constexpr int64_t kMaxFile = 0x7FFFFFFF;   // addresses are 32-bit signed words
inline constexpr int kMaxName = 255;              // a name's length is one byte
// The byte the update lock (an open-file-description write lock) covers: past
// the largest database, so that it never meets the data.
inline constexpr int64_t kLockByte = int64_t(1) << 31;

inline uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }
inline void put64(uint8_t* p, uint64_t v) {
  put32(p, uint32_t(v));
  put32(p + 4, uint32_t(v >> 32));
}

// The three name-hash kinds of the header: the bucket of the name b[0..n) among
// buckets; -1 for an empty name, no buckets or a kind that is not 1, 2 or 3.
inline int64_t bucket_of(int32_t kind, int32_t buckets, const uint8_t* b, size_t n) {
  if (n == 0 || buckets <= 0) return -1;
  uint32_t v;
  size_t half = n / 2;
  switch (kind) {
    case 1: {
      size_t k = half ? 1 : 0;
      size_t j = half + 1 < n ? half + 1 : n - 1;
      v = uint32_t(b[k]) * uint32_t(b[half]) * uint32_t(b[j]);
      break;
    }
    case 2:
      v = uint32_t(b[0]) * uint32_t(b[half]) * uint32_t(b[n - 1]);
      break;
    case 3: {
      uint32_t x = 0;
      for (size_t i = 1; i < n; ++i) x ^= b[i];
      v = uint32_t(b[0]) * x;
      break;
    }
    default:
      return -1;
  }
  return v % uint32_t(buckets);
}

// ---------------------------------------------------------------- journal file

// The journal of database FILE is FILE followed by this suffix.
inline constexpr char kJournalSuffix[] = "-journal";
inline constexpr char kJournalMagic[8] = {'v', 'x', 'd', 'b', 'j', 'r', 'n', '1'};
inline constexpr int kSegmentHeader = 32;
inline constexpr int kJournalLengthOffset = 8, kJournalRecordsOffset = 16, kJournalPayloadOffset = 20,
                     kJournalChecksumOffset = 24;
inline constexpr int kRecordHead = 8;  // offset(4) length(4)

inline uint64_t fnv1a(uint64_t h, const uint8_t* p, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}
// The checksum of a segment whose records (payload bytes) follow its header.
inline uint64_t segment_checksum(const uint8_t* segment, int64_t payload) {
  uint64_t h = fnv1a(0xcbf29ce484222325ull, segment, kJournalChecksumOffset);
  return fnv1a(h, segment + kSegmentHeader, payload);
}

// The payload length a segment header announces, or -1 when it is not a segment
// header (wrong magic) or announces more than a database can hold.
inline int64_t segment_payload(const uint8_t head[kSegmentHeader]) {
  if (memcmp(head, kJournalMagic, 8) != 0) return -1;
  int64_t payload = get32(head + kJournalPayloadOffset);
  return payload > kMaxFile ? -1 : payload;
}

// Whether a segment read whole (header and payload bytes) is complete: its
// checksum matches and its records fill the payload exactly, each inside the
// largest database.
inline bool segment_complete(const uint8_t* segment, int64_t payload) {
  if (segment_checksum(segment, payload) != get64(segment + kJournalChecksumOffset)) return false;
  int64_t records = get32(segment + kJournalRecordsOffset), used = 0;
  for (int64_t r = 0; r < records && used + kRecordHead <= payload; ++r) {
    const uint8_t* record = segment + kSegmentHeader + used;
    if (int64_t(get32(record)) + get32(record + 4) > kMaxFile) return false;
    used += kRecordHead + get32(record + 4);
  }
  return used == payload;
}

}  // namespace vx::db
