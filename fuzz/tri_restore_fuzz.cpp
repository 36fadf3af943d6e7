// Restores a trie from arbitrary bytes, then uses what was read: walks, finds,
// adds, deletes, saves it again and frees it. The first byte picks the datum
// reader (none, four bytes, or one that fails every third leaf).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utl_error.h"
#include "utl_tri.h"

namespace {

// Runs on across inputs and is never reset: calls 3, 6, 9 and so on of ReadSometimes fail,
// wherever in a file they fall.
int reads = 0;

int Read4(void* datum, FILE* f) { return fread(datum, 1, 4, f) == 4; }
// A failing call returns before fread, so it leaves the stream position where it was.
int ReadSometimes(void* datum, FILE* f) { return (++reads % 3 != 0) && fread(datum, 1, 4, f) == 4; }
int Write4(void* datum, FILE* f) { return fwrite(datum, 1, 4, f) == 4; }

// Copies each string, so the list stays usable while the trie is changed later.
int Collect(const char* s, void*, void* user) {
  static_cast<std::vector<std::string>*>(user)->push_back(s);
  return 1;
}

void ClearErrors() {
  while (UTL_ERROR_IS_SET()) UTL_ERROR_CLEAR();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  UtlTriDatumReader readers[] = {nullptr, Read4, ReadSometimes};
  // A first byte of 5 gives 5 % 3 = 2, ReadSometimes.
  UtlTriDatumReader reader = readers[data[0] % 3];
  // fmemopen may refuse a length of zero, so a one-byte input reads /dev/null as its empty file.
  FILE* f = size > 1 ? fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb") : fopen("/dev/null", "rb");
  if (!f) return 0;
  void* node = UTL_TRI_RESTORE_TRIE(nullptr, f, reader);
  fclose(f);
  ClearErrors();
  if (!node) return 0;

  std::vector<std::string> strings;
  UTL_TRI_TRAVERSE(node, Collect, &strings);
  UTL_TRI_NUMBER_LEAVES(node);
  for (const std::string& s : strings) {
    UTL_TRI_FIND_NODE(node, s.c_str());
    // Half of "abcd" looks up "ab"; a one-character string looks up "".
    if (!s.empty()) UTL_TRI_FIND_NODE(node, s.substr(0, s.size() / 2).c_str());
  }
  ClearErrors();

  char* saved = nullptr;
  size_t saved_size = 0;
  FILE* out = open_memstream(&saved, &saved_size);
  if (out) {
    UTL_TRI_SAVE_TRIE(node, out, reader ? Write4 : nullptr);
    // Closing completes saved and saved_size; the block is then the caller's to free.
    fclose(out);
    free(saved);
  }
  ClearErrors();

  // The root's leading int32 tells its kind; the cast and the changes below need a branch.
  if (*static_cast<int32_t*>(node) == UTL_TRI_BRANCH) {
    UtlTriBranch* trie = static_cast<UtlTriBranch*>(node);
    const char* extra[] = {"a", "ab", "abc", "b", "", "zz", "abd", "\x7f", " "};
    int32_t datum = 7;
    for (const char* s : extra) {
      UTL_TRI_ADD(trie, s, &datum);
      UTL_TRI_TAIL(trie, s);
      UTL_TRI_FIND_EXACT(trie, s);
    }
    ClearErrors();
    for (const std::string& s : strings) UTL_TRI_DELETE(trie, s.c_str());
    // A string both restored and in extra is deleted a second time here.
    for (const char* s : extra) UTL_TRI_DELETE(trie, s);
    ClearErrors();
  }
  UTL_TRI_DESTROY(node);
  ClearErrors();
  return 0;
}
