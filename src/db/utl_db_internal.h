// Internal entry points of the disk-heap database, for the library's own tests,
// benchmarks and the vxbase tool. Not exported.
#pragma once

#include <cstdint>

namespace vx::db {

// Handles opened afterwards read chunks into buffers instead of mapping the
// file (true), or map it when the system allows (false, the default).
void set_buffered_chunks(bool buffered);

// Changed bytes a handle opened afterwards holds before it writes them back
// between flushes (each such write-back syncs the journal once); 0 restores the
// default (16 MiB).
void set_spill_bytes(int64_t bytes);

// The rollback journal (on by default): off, write-backs go straight into the
// file, as when comparing its cost.
void set_journal(bool on);
// Syncing to the disk at commits (on by default): off, a commit only orders
// the writes, which survives the death of the process but not of the machine.
void set_sync(bool on);

// 1 when a live process (this one included) holds the database at path open
// for update, 0 when none does, -1 when that cannot be told (no such file).
int update_lock_held(const char* path);
// 1 when the database at path has a hot journal (complete: the next open
// for update, UTL_DB_UNLOCK or read will roll the file back with it), 0 when it
// has none or only an incomplete one, -1 when the journal cannot be read.
int hot_journal(const char* path);

// Finds by name through an in-memory index (on by default) or by walking the
// hash chains of the file (off); both give the same keys in the same order.
void set_name_index(bool on);

}  // namespace vx::db
