// Names of the effective and the real user, as the system's user database has them.
#include <pwd.h>
#include <unistd.h>

#include <cstring>

#include "utl_error.h"
#include "utl_mem.h"
#include "utl_posix.h"

namespace {

// Looks up a uid in the user database and returns the name in newly allocated memory; the two
// exported functions differ only in the uid and trace name they pass.
constexpr const char* kSource = "utl_user_id";
constexpr size_t kMaxName = 256;

char* copy_user_name(uid_t uid, const char* routine) {
  char records[4096];
  struct passwd entry;
  struct passwd* found = nullptr;
  const char* name = "";
  // getpwuid_r also returns 0 when no entry matches, leaving found null; name then keeps its
  // initial value, so null from here means only failed allocation.
  if (getpwuid_r(uid, &entry, records, sizeof records, &found) == 0 && found && found->pw_name)
    name = found->pw_name;
  size_t n = strnlen(name, kMaxName);
  char* copy = static_cast<char*>(UTL_DMEM_ALLOC(static_cast<unsigned>(n + 1), kSource, __LINE__));
  if (copy == nullptr) {
    UTL_ERROR_ADD_TRACE(routine);
    return nullptr;
  }
  memcpy(copy, name, n);
  copy[n] = 0;
  return copy;
}

}  // namespace

char* UTL_GET_EFFECTIVE_USERNAME(void) { return copy_user_name(geteuid(), "UTL_GET_EFFECTIVE_USERNAME"); }

char* UTL_GET_REAL_USERNAME(void) { return copy_user_name(getuid(), "UTL_GET_REAL_USERNAME"); }
