// Replays every file of the given corpus directories (or files) through the fuzz
// target once, so that the saved corpus runs as an ordinary test.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Reads each named file whole and hands its bytes to the fuzz target linked into the program. The
// target reports a failure by ending the process, so its return value is ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int replay_file(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(f);
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return 0;
}

int main(int argc, char** argv) {
  int files = 0, errors = 0;
  for (int i = 1; i < argc; ++i) {
    struct stat st;
    if (stat(argv[i], &st) != 0) {
      fprintf(stderr, "missing corpus %s\n", argv[i]);
      return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
      errors += replay_file(argv[i]);
      ++files;
      continue;
    }
    DIR* d = opendir(argv[i]);
    if (!d) return 1;
    std::vector<std::string> names;
    // Skipping dot names drops "." and ".." along with hidden files. Subdirectories are not
    // descended into.
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(std::string(argv[i]) + "/" + e->d_name);
    closedir(d);
    for (const std::string& n : names) {
      errors += replay_file(n);
      ++files;
    }
  }
  printf("replayed %d inputs\n", files);
  // A file that cannot be opened still counts as replayed, but makes the exit status 1; a missing
  // argument stops the run at once.
  return errors ? 1 : 0;
}
