// Small operating-system helpers shared by the families; the calls themselves
// live in src/platform/.
#pragma once

namespace vx::os {

// True when something exists at path (an existence test, no open).
bool path_exists(const char* path);

// The number of the calling process.
int process_id();

}  // namespace vx::os
