// Arbitrary bytes as a batch access file: every record read, then looked up
// (and its secret decoded) through HOME pointing at a scratch directory.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "netaccess.h"
#include "utl_error.h"
#include "utl_mem.h"

namespace {

std::string home;

void remove_home() {
  unlink((home + "/JobRelay.INFO").c_str());
  rmdir(home.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (home.empty()) {
    // In TMPDIR when set: a memory file system there keeps the runs quick.
    const char* dir = getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/netaccess_fuzz.XXXXXX";
    if (mkdtemp(name.data()) == nullptr) return 0;
    home = name;
    setenv("HOME", name.c_str(), 1);
    atexit(remove_home);
  }
  const std::string path = home + "/JobRelay.INFO";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) fwrite(data, 1, size, f);
  fclose(f);

  FILE* in = UTL_NETACCESS_OPEN(nullptr, "r");
  if (!in) return 0;
  char *name, *user, *secret;
  std::string first;
  for (int guard = 0; UTL_NETACCESS_READ(in, &name, &user, &secret) >= 0 && guard < 100000; ++guard) {
    if (strlen(name) > 10 || strlen(user) > 31 || (secret && strlen(secret) > 31)) abort();
    if (first.empty()) first = name;
  }
  fclose(in);
  char *found_user = nullptr, *found_secret = nullptr;
  UTL_NETACCESS_INFO(first.empty() ? "x" : first.c_str(), "other", &found_user, &found_secret);
  UTL_DMEM_FREE(found_user, "fuzz", __LINE__);
  UTL_DMEM_FREE(found_secret, "fuzz", __LINE__);
  UTL_ERROR_CLEAR();
  return 0;
}
