// Internal switches of the disk-heap database, for the library's own tests.
#pragma once

namespace vxdb {

// Handles opened afterwards read chunks into buffers instead of mapping the
// file (true), or map it when the system allows (false, the default).
void set_buffered_chunks(bool buffered);

}  // namespace vxdb
