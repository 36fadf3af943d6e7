// The XYZ reader of the vxbase tool on arbitrary bytes: it either reads atoms
// with finite coordinates, as many as the first line gives, or names the line.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xyz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  static std::string path;
  if (path.empty()) {
    // In TMPDIR when set: a memory file system there keeps the runs quick.
    const char* dir = getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/vxbase_xyz_fuzz_XXXXXX";
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) return 0;
    close(fd);
    path = tmpl;
    atexit([] { unlink(path.c_str()); });
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  vx::tool::XyzFile xyz;
  std::string error;
  if (vx::tool::read_xyz(path.c_str(), &xyz, &error)) {
    for (const auto& a : xyz.atoms)
      if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(a.z) || a.element.empty()) abort();
  } else if (error.rfind(path, 0) != 0 || error.find('\n') != std::string::npos) {
    abort();  // one line, naming the file
  }
  return 0;
}
