// db_journal - the disk-heap database's rollback journal: before a write-back
// overwrites a byte of FILE, the original bytes go to FILE-journal; a commit
// syncs FILE and removes the journal; opening a file with a complete journal
// rolls it back. The journal's byte layout is in db_format.h, the protocol in
// docs/DB_JOURNAL.md.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "db/db_store.hpp"
#include "platform/db_io.h"
#include "utl_error.h"
#include "utl_mem.h"
#include "db/utl_db_internal.h"

namespace vx::db {

// Before a write-back overwrites a byte of the file, the original bytes of
// every chunk it is about to write for the first time since the last commit go
// to FILE-journal, and the journal is synced (with its directory when it is
// new). A commit syncs the file and removes the journal. The journal is a
// sequence of segments, one per write-back (layout in db_format.h).

namespace {

// The runs of chunk k's changed pages whose originals are not in the journal
// yet, as file ranges below the committed length; run(at, length) for each.
template <class Run>
void journal_pieces(const UtlDbCache* c, int64_t k, Run run) {
  const Chunk& ch = c->chunks[k];
  int64_t base = k * c->chunk_size, committed = std::min(c->base_size - base, chunk_length(c, k));
  page_runs(ch.pages, ch.pages + c->page_words, c->page_words, [&](int64_t first, int64_t last) {
    int64_t from = first * kPage, to = std::min(last * kPage, committed);
    if (to > from) run(base + from, to - from);
  });
}

}  // namespace

// Writes one segment with the originals of the listed chunks' changed bytes not
// journaled yet (their parts below the committed length) and syncs it, all with
// one write and one sync. A journal is created by the first segment.
bool journal_chunks(UtlDbCache* c, const int64_t* list, int64_t n) {
  if (!c->in_transaction) c->base_size = c->disk_size;
  int64_t payload = 0, records = 0;
  for (int64_t i = 0; i < n; ++i) {
    journal_pieces(c, list[i], [&](int64_t, int64_t length) { payload += kRecordHead + length, ++records; });
  }
  if (c->in_transaction && records == 0) return true;
  auto* segment = static_cast<uint8_t*>(UTL_DMEM_ALLOC(unsigned(kSegmentHeader + payload), kSource, __LINE__));
  if (!segment) {
    UTL_ERROR_ADD_TRACE("FlushHeap");
    return false;
  }
  memcpy(segment, kJournalMagic, 8);
  put64(segment + kJournalLengthOffset, uint64_t(c->base_size));
  put32(segment + kJournalRecordsOffset, uint32_t(records));
  put32(segment + kJournalPayloadOffset, uint32_t(payload));
  uint8_t* p = segment + kSegmentHeader;
  bool ok = true;
  for (int64_t i = 0; ok && i < n; ++i) {
    journal_pieces(c, list[i], [&](int64_t at, int64_t length) {
      put32(p, uint32_t(at));
      put32(p + 4, uint32_t(length));
      ok = ok && vx::db::io::read_at(c->fd, at, p + kRecordHead, length);
      p += kRecordHead + length;
    });
  }
  put64(segment + kJournalChecksumOffset, segment_checksum(segment, payload));
  bool created = false;
  if (ok && c->journal_fd < 0) {
    c->journal_fd = vx::db::io::create_truncate(c->journal_path);
    c->journal_end = 0;
    ok = c->journal_fd >= 0;
    created = true;
  }
  ok = ok && vx::db::io::write_at(c->journal_fd, c->journal_end, segment, kSegmentHeader + payload) &&
       (!sync_on || (vx::db::io::sync(c->journal_fd) && (!created || vx::db::io::sync_directory_of(c->journal_path))));
  UTL_DMEM_FREE(segment, kSource, __LINE__);
  if (!ok) {
    report("FlushHeap: Failed to write journal %s\n", c->journal_path);
    return false;
  }
  c->journal_end += kSegmentHeader + payload;
  c->in_transaction = true;
  for (int64_t i = 0; i < n; ++i) {
    Chunk& ch = c->chunks[list[i]];
    for (int64_t w = 0; w < c->page_words; ++w) ch.pages[c->page_words + w] |= ch.pages[w];
    ch.flags |= kJournaled;
  }
  return true;
}

// Ends the transaction: the file is synced, then the journal removed.
bool commit(UtlDbCache* c) {
  if (c->disk_size < c->file_size) {  // a grown file whose last chunk was never written
    if (!vx::db::io::truncate_to(c->fd, c->file_size)) {
      report_chunk_write_failed(c->chunk_count - 1, true);
      return false;
    }
    c->disk_size = c->file_size;
  }
  if (!c->in_transaction && !c->unsynced) return true;
  if (sync_on && !vx::db::io::sync(c->fd)) {
    report("FlushHeap: Failed to sync to disk\n");
    // What the failed sync covered may not have reached the disk: the chunks
    // still held are written again by the next write-back.
    for (int64_t i = 0; i < c->resident; ++i) {
      Chunk& k = c->chunks[c->scratch[i]];
      if ((k.flags & kJournaled) && (k.flags & kOwned) && k.pages) {
        for (int64_t w = 0; w < c->page_words; ++w) k.pages[w] |= k.pages[c->page_words + w];
        if (!(k.flags & kDirty)) {
          k.flags |= kDirty;
          ++c->dirty;
          k.dirtied = ++c->dirty_clock;
        }
      }
    }
    return false;
  }
  c->unsynced = false;
  if (!c->in_transaction) return true;
  vx::db::io::close_fd(c->journal_fd);
  c->journal_fd = -1;
  // The directory is not synced after the removal (as a DELETE-mode journal
  // elsewhere): a power loss right after the commit may bring the journal back,
  // and the next open then rolls this flush back whole, never in part.
  if (!vx::db::io::remove_file(c->journal_path)) {
    report("FlushHeap: Failed to remove journal %s\n", c->journal_path);
    return false;
  }
  c->in_transaction = false;
  for (int64_t i = 0; i < c->chunk_count; ++i) {
    Chunk& k = c->chunks[i];
    k.flags &= uint8_t(~kJournaled);
    if (k.pages)
      for (int64_t w = 0; w < c->page_words; ++w) k.pages[c->page_words + w] = 0;
  }
  return true;
}
// FILE-journal, from the allocator; null when it cannot be allocated.
char* journal_name(const char* path) {
  size_t n = strlen(path), m = strlen(kJournalSuffix);
  auto* name = static_cast<char*>(UTL_DMEM_ALLOC(unsigned(n + m + 1), kSource, __LINE__));
  if (!name) {
    UTL_ERROR_ADD_TRACE("UTL_DB_OPEN");
    return nullptr;
  }
  memcpy(name, path, n);
  memcpy(name + n, kJournalSuffix, m + 1);
  return name;
}

namespace {

// Reads the complete segments of a journal; calls apply(segment, payload) for
// each (when apply is given) and returns how many there are, -1 when the journal
// cannot be read and -2 when apply fails. The old length of the file comes back
// in *old_length.
template <class Apply>
int64_t read_journal(const char* journal, int64_t* old_length, Apply apply) {
  int fd = vx::db::io::open_read(journal);
  if (fd < 0) return vx::db::io::exists(journal) == 0 ? 0 : -1;
  int64_t size = vx::db::io::size(fd), at = 0, segments = 0;
  uint8_t* buffer = nullptr;
  int64_t result = 0;
  while (size >= 0 && at + kSegmentHeader <= size) {
    uint8_t head[kSegmentHeader];
    if (!vx::db::io::read_at(fd, at, head, kSegmentHeader)) break;
    int64_t payload = segment_payload(head);
    if (payload < 0 || at + kSegmentHeader + payload > size) break;
    UTL_DMEM_FREE(buffer, kSource, __LINE__);
    buffer = static_cast<uint8_t*>(UTL_DMEM_ALLOC(unsigned(kSegmentHeader + payload), kSource, __LINE__));
    if (!buffer) {
      UTL_ERROR_ADD_TRACE("UTL_DB_OPEN");
      result = -1;
      break;
    }
    memcpy(buffer, head, kSegmentHeader);
    // the checksum must match and the records fill the payload exactly
    if (!vx::db::io::read_at(fd, at + kSegmentHeader, buffer + kSegmentHeader, payload) ||
        !segment_complete(buffer, payload))
      break;
    if (segments == 0) *old_length = int64_t(get64(head + kJournalLengthOffset));
    if (!apply(buffer, payload)) {
      result = -2;
      break;
    }
    ++segments;
    at += kSegmentHeader + payload;
  }
  UTL_DMEM_FREE(buffer, kSource, __LINE__);
  vx::db::io::close_fd(fd);
  return result < 0 ? result : segments;
}

}  // namespace

// With the update lock held on fd: rolls a hot journal back into the file and
// removes it; an incomplete journal (the file was not yet touched) is removed.
// False when the file could not be restored (the journal then stays).
bool recover(int fd, const char* journal) {
  if (vx::db::io::exists(journal) == 0) return true;
  int64_t old_length = -1;
  int64_t segments = read_journal(journal, &old_length, [fd](const uint8_t* segment, int64_t payload) {
    for (int64_t used = 0; used < payload;) {
      const uint8_t* r = segment + kSegmentHeader + used;
      int64_t offset = get32(r), length = get32(r + 4);
      if (!vx::db::io::write_at(fd, offset, r + 8, length)) return false;
      used += 8 + length;
    }
    return true;
  });
  bool ok;
  if (segments > 0)
    ok = old_length >= 0 && old_length <= kMaxFile && vx::db::io::truncate_to(fd, old_length) &&
         (!sync_on || vx::db::io::sync(fd));
  else
    ok = segments == 0;
  ok = ok && vx::db::io::remove_file(journal) && (!sync_on || vx::db::io::sync_directory_of(journal));
  if (!ok) report("UTL_DB_OPEN: Failed to roll back journal %s\n", journal);
  return ok;
}

int64_t journal_segments(const char* journal, int64_t* old_length) {
  return read_journal(journal, old_length, [](const uint8_t*, int64_t) { return true; });
}

bool journal_on = true, sync_on = true;
void set_journal(bool on) { journal_on = on; }
void set_sync(bool on) { sync_on = on; }

int hot_journal(const char* path) {
  if (!path) return -1;
  char* journal = journal_name(path);
  if (!journal) return -1;
  int64_t old_length = -1;
  int64_t segments = journal_segments(journal, &old_length);
  UTL_DMEM_FREE(journal, kSource, __LINE__);
  return segments < 0 ? -1 : segments > 0 ? 1 : 0;
}

}  // namespace vx::db
