/*
 * Exercises a trie that maps strings to a 32-bit datum and finds entries by unambiguous
 * abbreviation, through its C-style UTL_TRI functions. Helpers build tries, read nodes directly,
 * walk them recursively to check shape or equality, and turn saves and restores into byte vectors,
 * so tests can compare exact records or forge damaged ones. The tests move from creation, lookup,
 * adding and deleting to a random run against a std::map model, then to the file format and to
 * allocation failures. Errors live in state shared by all these calls, so a check that expects a
 * failure has to consume or clear it before the next check.
 */
#include "utl_tri.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "alloc_failure.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace {

// Gives the pending error code, or an empty string when there is none, because a std::string must
// not be built from a null pointer.
std::string Code() { return UTL_ERROR_EXCEPTION_CODE() ? UTL_ERROR_EXCEPTION_CODE() : ""; }

// The first 32-bit word of every node is its kind, which lets an untyped slot be told apart before
// it is cast. The index is the character's distance from the lowest code: with 'a' lowest, 'd' is
// slot 3. There is no range check, so c must lie inside the branch's range. An empty slot and a
// leaf both give null.
UtlTriBranch* Slot(UtlTriBranch* b, char c) {
  void* n = b->slots[c - b->lowest_code];
  return (n && *static_cast<int32_t*>(n) == UTL_TRI_BRANCH) ? static_cast<UtlTriBranch*>(n) : nullptr;
}
// Counterpart of Slot for leaves: a branch in that slot gives null here, so a test that expects a
// leaf also proves that no branch is left there.
UtlTriLeaf* SlotLeaf(UtlTriBranch* b, char c) {
  void* n = b->slots[c - b->lowest_code];
  return (n && *static_cast<int32_t*>(n) == UTL_TRI_LEAF) ? static_cast<UtlTriLeaf*>(n) : nullptr;
}

int32_t Datum(int v) { return v; }

// Adds the strings in the order given, with data 100, 101, 102 and so on, so a test can work out
// an entry's datum from its position. A refused add is recorded as a failure but does not stop the
// loop.
UtlTriBranch* Trie(const std::vector<std::string>& strings, char low = 'a', char high = 'z') {
  // Where char is signed, a code above 127 would be negative without these casts.
  UtlTriBranch* t = UTL_TRI_CREATE(static_cast<unsigned char>(low), static_cast<unsigned char>(high));
  int i = 0;
  for (const std::string& s : strings) {
    int32_t d = Datum(100 + i++);
    EXPECT_NE(UTL_TRI_ADD(t, s.c_str(), &d), nullptr) << s;
  }
  return t;
}

// Folds both outcomes of a search into one comparable string: the full stored string on a hit, or
// the error code in angle brackets on a miss. The result is built before the error is cleared,
// since clearing first would lose the code.
std::string Found(UtlTriBranch* t, const char* s) {
  UtlTriLeaf* leaf = UTL_TRI_FIND_NODE(t, s);
  std::string r = leaf ? std::string(leaf->string) : "<" + Code() + ">";
  UTL_ERROR_CLEAR();
  return r;
}

// Collects the strings in traversal order. The callback has no captures, so that it converts to a
// plain function pointer, and the vector reaches it through the user argument.
std::vector<std::string> Strings(void* node) {
  std::vector<std::string> out;
  UTL_TRI_TRAVERSE(
      node,
      [](const char* s, void*, void* user) -> int {
        static_cast<std::vector<std::string>*>(user)->push_back(s);
        return 1;
      },
      &out);
  return out;
}

// Checks the shape rules on every node below b (reached by `path`): parents,
// depths, entry counts, strings matching their path, and (when `compact`) no
// branch other than the root left holding a single leaf.
void CheckShape(UtlTriBranch* b, const std::string& path, bool compact) {
  int filled = 0;
  // The exact leaf is the entry whose string ends at this very branch, so its depth and its whole
  // string must equal the path walked so far.
  if (b->exact) {
    EXPECT_EQ(b->exact->parent, b);
    EXPECT_EQ(b->exact->depth, static_cast<int32_t>(path.size()));
    EXPECT_EQ(std::string(b->exact->string), path);
  }
  for (int i = 0; i < b->slot_count; ++i) {
    void* n = b->slots[i];
    if (!n) continue;
    ++filled;
    std::string next = path + static_cast<char>(b->lowest_code + i);
    if (*static_cast<int32_t*>(n) == UTL_TRI_BRANCH) {
      UtlTriBranch* c = static_cast<UtlTriBranch*>(n);
      EXPECT_EQ(c->parent, b);
      EXPECT_EQ(c->lowest_code, b->lowest_code);
      EXPECT_EQ(c->slot_count, b->slot_count);
      CheckShape(c, next, compact);
    } else {
      UtlTriLeaf* l = static_cast<UtlTriLeaf*>(n);
      EXPECT_EQ(l->parent, b);
      EXPECT_EQ(l->depth, static_cast<int32_t>(next.size()));
      // A leaf may hang higher than its string is long, so just the part that led here is
      // compared. "delete" under the path "del" has depth 3 and matches on its first three
      // characters.
      EXPECT_EQ(std::string(l->string).substr(0, next.size()), next);
    }
  }
  // The exact leaf counts as an entry beside the filled slots: the branch "de" holding "de",
  // "delete" and "define" has two filled slots and a count of 3.
  EXPECT_EQ(b->entry_count, filled + (b->exact ? 1 : 0)) << "at '" << path << "'";
  // A single entry is acceptable below the root if it is another branch, as in a chain for a
  // shared prefix. A lone leaf, in a slot or as the exact leaf, should have moved up into the
  // parent.
  if (compact && b->parent && b->entry_count == 1) {
    bool single_branch = false;
    for (int i = 0; i < b->slot_count; ++i)
      if (b->slots[i] && *static_cast<int32_t*>(b->slots[i]) == UTL_TRI_BRANCH) single_branch = true;
    EXPECT_TRUE(single_branch) << "branch '" << path << "' holds a single leaf";
  }
}

std::string Capture(void (*show)(void*, int), void* node, int indent) {
  testing::internal::CaptureStdout();
  show(node, indent);
  // Pushes buffered text out to the redirected stream before the capture is read back.
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

std::string TempPath(const char* name) {
  // The process id keeps test processes that run at the same time from sharing a file.
  return std::string(testing::TempDir()) + "/" + name + "_" + std::to_string(getpid());
}

std::vector<unsigned char> SaveBytes(void* node, UtlTriDatumWriter writer) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  EXPECT_EQ(UTL_TRI_SAVE_TRIE(node, f, writer), 1);
  // The buffer and size of a memory stream are dependable only after a flush or close, so the
  // stream is closed before they are read. The buffer then belongs to the caller and is freed
  // below.
  fclose(f);
  std::vector<unsigned char> bytes(buffer, buffer + size);
  free(buffer);
  return bytes;
}

// Restores from memory as if from a file. The node returned belongs to the caller, and any error
// stays set for the test to inspect.
void* RestoreBytes(const std::vector<unsigned char>& bytes, UtlTriDatumReader reader) {
  FILE* f = fmemopen(const_cast<unsigned char*>(bytes.data()), bytes.size(), "rb");
  // An empty vector offers no memory to open, so /dev/null stands in as a file that ends at once.
  if (bytes.empty()) f = fopen("/dev/null", "rb");
  void* node = UTL_TRI_RESTORE_TRIE(nullptr, f, reader);
  fclose(f);
  return node;
}

// Appends the value low byte first whatever the host order: 97 becomes 61 00 00 00 in hex. Going
// through an unsigned type keeps the shifts well defined for negatives, so -5 becomes FB FF FF FF.
void Word(std::vector<unsigned char>& out, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(u >> (8 * i)));
}

// Eight bytes per datum: the datum and its complement.
int Write8(void* datum, FILE* f) {
  int32_t v;
  memcpy(&v, datum, 4);
  int32_t pair[2] = {v, ~v};
  return fwrite(pair, 1, 8, f) == 8;
}
// Refuses a short read and also a pair whose second word is not the complement of the first, which
// catches a reader that starts at the wrong offset. The datum is written only after both checks
// pass.
int Read8(void* datum, FILE* f) {
  int32_t pair[2];
  if (fread(pair, 1, 8, f) != 8 || pair[1] != ~pair[0]) return 0;
  memcpy(datum, &pair[0], 4);
  return 1;
}
int ReadFails(void*, FILE*) { return 0; }

// Same shape, strings, depths, entry counts and data; parents point up.
void ExpectSameTrie(void* a, void* b, UtlTriBranch* parent_of_b) {
  // The kinds must agree before either pointer is cast. A fatal assertion leaves just this level
  // of the recursion, so the callers above go on with their remaining slots.
  ASSERT_EQ(*static_cast<int32_t*>(a), *static_cast<int32_t*>(b));
  if (*static_cast<int32_t*>(a) == UTL_TRI_LEAF) {
    UtlTriLeaf *x = static_cast<UtlTriLeaf*>(a), *y = static_cast<UtlTriLeaf*>(b);
    EXPECT_STREQ(x->string, y->string);
    EXPECT_EQ(x->depth, y->depth);
    EXPECT_EQ(x->datum, y->datum);
    // Parents are compared with the expected node in the second trie, not with the first trie's
    // parents, because the two have separate nodes. A restored root or lone leaf is expected to
    // have none.
    EXPECT_EQ(y->parent, parent_of_b);
    return;
  }
  UtlTriBranch *x = static_cast<UtlTriBranch*>(a), *y = static_cast<UtlTriBranch*>(b);
  EXPECT_EQ(y->parent, parent_of_b);
  EXPECT_EQ(x->lowest_code, y->lowest_code);
  EXPECT_EQ(x->slot_count, y->slot_count);
  EXPECT_EQ(x->entry_count, y->entry_count);
  ASSERT_EQ(x->exact == nullptr, y->exact == nullptr);
  if (x->exact) ExpectSameTrie(x->exact, y->exact, y);
  for (int i = 0; i < x->slot_count; ++i) {
    ASSERT_EQ(x->slots[i] == nullptr, y->slots[i] == nullptr) << "slot " << i;
    if (x->slots[i]) ExpectSameTrie(x->slots[i], y->slots[i], y);
  }
}

}  // namespace

TEST(UtlTriCreate, RangeAndEmptyTrie) {
  // A reversed range gives null without setting an error, so a caller has to test the pointer.
  EXPECT_EQ(UTL_TRI_CREATE('z', 'a'), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  UtlTriBranch* t = UTL_TRI_CREATE('a', 'z');
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->kind, UTL_TRI_BRANCH);
  EXPECT_EQ(t->lowest_code, 'a');
  EXPECT_EQ(t->slot_count, 26);
  EXPECT_EQ(t->entry_count, 0);
  EXPECT_EQ(t->parent, nullptr);
  // The count covers branches as well as leaves, so an empty trie counts 1 for its root.
  EXPECT_EQ(UTL_TRI_NUMBER_LEAVES(t), 1);
  // An empty search text stops at the root. With no exact leaf there it is reported as ambiguous,
  // even though nothing is stored, while "abc" runs into an empty slot and does not exist.
  EXPECT_EQ(Found(t, ""), "<AMBIGUOUS_STRING>");
  EXPECT_EQ(Found(t, "abc"), "<NON_EXSISTENT_NODE>");
  EXPECT_EQ(UTL_TRI_DESTROY(t), nullptr);
  UtlTriBranch* full = UTL_TRI_CREATE(0, 255);
  EXPECT_EQ(full->slot_count, 256);
  UTL_TRI_DESTROY(full);
}

TEST(UtlTriFind, AbbreviationsOfDeleteDefineDe) {
  UtlTriBranch* t = Trie({"delete", "define", "de"});
  UtlTriBranch* d = Slot(t, 'd');
  ASSERT_NE(d, nullptr);
  UtlTriBranch* de = Slot(d, 'e');
  ASSERT_NE(de, nullptr);
  ASSERT_NE(de->exact, nullptr);
  EXPECT_STREQ(de->exact->string, "de");
  EXPECT_STREQ(SlotLeaf(de, 'l')->string, "delete");
  EXPECT_STREQ(SlotLeaf(de, 'f')->string, "define");
  // Depth counts the characters used to reach the leaf, including its own slot: d, e, l gives 3,
  // not the 6 characters of the string.
  EXPECT_EQ(SlotLeaf(de, 'l')->depth, 3);
  EXPECT_EQ(de->entry_count, 3);
  // The shared "d" leads to one branch and no leaf, which is the single-entry case CheckShape
  // accepts.
  EXPECT_EQ(d->entry_count, 1);
  CheckShape(t, "", true);

  // These cover the ways a search can end: in a leaf's tail, on an exact leaf, on a branch without
  // one, at an empty slot, past the end of a leaf or outside the character range. "delx" reaches
  // the leaf "delete" after "del" and fails when the tail is compared; "D" is 68, below the lowest
  // code 97.
  const std::pair<const char*, const char*> cases[] = {
      {"del", "delete"}, {"def", "define"}, {"de", "de"},   {"delete", "delete"},
      {"d", "<AMBIGUOUS_STRING>"}, {"dx", "<NON_EXSISTENT_NODE>"}, {"deletes", "<NON_EXSISTENT_NODE>"},
      {"delx", "<NON_EXSISTENT_NODE>"}, {"x", "<NON_EXSISTENT_NODE>"}, {"D", "<NON_EXSISTENT_NODE>"},
  };
  for (const auto& [search, found] : cases) EXPECT_EQ(Found(t, search), found) << search;

  // The pointer leads to the datum inside the leaf, so a write through it is seen by later
  // searches. "define" was added second, hence 101.
  int32_t* datum = static_cast<int32_t*>(UTL_TRI_FIND(t, "def"));
  ASSERT_NE(datum, nullptr);
  EXPECT_EQ(*datum, 101);
  *datum = 55;  // changed in place
  EXPECT_EQ(*static_cast<int32_t*>(UTL_TRI_FIND_EXACT(t, "define")), 55);
  EXPECT_EQ(UTL_TRI_FIND(t, "d"), nullptr);
  EXPECT_EQ(Code(), "AMBIGUOUS_STRING");
  EXPECT_TRUE(UTL_ERROR_IS_FATAL());
  // The traceback lists the innermost routine first. The checks that follow expect no pending
  // error, so the code is read before the traceback is taken.
  EXPECT_EQ(vxtest::TakeTraceback(), (std::vector<std::string>{"UTL_TRI_FIND_NODE", "UTL_TRI_FIND (1)"}));

  // The exact searches do not accept abbreviations, and a miss is an ordinary answer with no error
  // set, unlike UTL_TRI_FIND.
  EXPECT_EQ(UTL_TRI_FIND_EXACT(t, "del"), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(UTL_TRI_FIND_NODE_EXACT(t, "del"), nullptr);
  EXPECT_EQ(UTL_TRI_FIND_NODE_EXACT(t, "de"), de->exact);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // The tail is what the search text leaves out of the found string: "del" plus "ete" gives
  // "delete". A complete match gives an empty string, and a failed search gives null.
  EXPECT_STREQ(UTL_TRI_TAIL(t, "del"), "ete");
  EXPECT_STREQ(UTL_TRI_TAIL(t, "de"), "");
  EXPECT_EQ(UTL_TRI_TAIL(t, "dx"), nullptr);
  UTL_ERROR_CLEAR();
  // A search may start below the root.
  EXPECT_EQ(UTL_TRI_FIND_NODE(de, "l"), SlotLeaf(de, 'l'));
  // Starting at a leaf, the text is compared from the leaf's depth: after "del" the rest is "ete",
  // and "et" is a prefix of it.
  EXPECT_EQ(UTL_TRI_FIND_NODE(SlotLeaf(de, 'l'), "et"), SlotLeaf(de, 'l'));
  UTL_TRI_DESTROY(t);
}

TEST(UtlTriAdd, DuplicatesEmptyStringAndCharacterRange) {
  UtlTriBranch* t = Trie({"alpha"});
  int32_t d = 9;
  // A duplicate is refused with an error and must leave the first datum, 100, in place of the new
  // 9.
  EXPECT_EQ(UTL_TRI_ADD(t, "alpha", &d), nullptr);
  EXPECT_EQ(vxtest::TakeTraceback().back(), "UTL_TRI_ADD");
  EXPECT_EQ(*static_cast<int32_t*>(UTL_TRI_FIND(t, "alpha")), 100);

  char* stored = UTL_TRI_ADD(t, "", &d);
  ASSERT_NE(stored, nullptr);
  // Compares addresses: the string handed back is the leaf's own copy, not a second one.
  EXPECT_EQ(t->exact->string, stored);
  EXPECT_EQ(t->exact->depth, 0);
  // Once "" is stored, an empty search matches it exactly and is no longer ambiguous, although
  // "alpha" also begins with it.
  EXPECT_EQ(Found(t, ""), "");
  EXPECT_EQ(UTL_TRI_ADD(t, "", &d), nullptr);
  UTL_ERROR_CLEAR();

  // Characters outside the trie's range are refused, never used as slot numbers.
  // Also where the character would sit in a leaf's tail and need no slot yet.
  for (const char* bad : {"alpHa", "a b", "\xE9t\xE9", "~", "bZ", "alphas!"}) {
    EXPECT_EQ(UTL_TRI_ADD(t, bad, &d), nullptr) << bad;
    EXPECT_EQ(Code(), "ILLEGAL_VALUE");
    UTL_ERROR_CLEAR();
    EXPECT_EQ(Found(t, bad), "<NON_EXSISTENT_NODE>");
  }
  EXPECT_EQ(UTL_TRI_ADD(t, "alphZ", &d), nullptr);  // the split would need slot 'Z'
  UTL_ERROR_CLEAR();
  // After all the refused adds the trie must hold just the two accepted strings.
  EXPECT_EQ(Strings(t), (std::vector<std::string>{"", "alpha"}));
  CheckShape(t, "", true);
  UTL_TRI_DESTROY(t);
}

TEST(UtlTriDelete, CollapsesBranchesLeftWithOneLeaf) {
  UtlTriBranch* t = Trie({"ab", "abc"});
  UtlTriBranch* a = Slot(t, 'a');
  ASSERT_NE(a, nullptr);
  UtlTriBranch* ab = Slot(a, 'b');
  ASSERT_NE(ab, nullptr);
  EXPECT_STREQ(ab->exact->string, "ab");
  EXPECT_STREQ(SlotLeaf(ab, 'c')->string, "abc");
  EXPECT_EQ(SlotLeaf(ab, 'c')->depth, 3);
  // Five nodes: the root, the branches "a" and "ab", the exact leaf "ab" and the leaf "abc".
  EXPECT_EQ(UTL_TRI_NUMBER_LEAVES(t), 5);

  // Removing "abc" leaves the branch "ab" with just its exact leaf, so the leaf replaces that
  // branch. Branch "a" then holds a lone leaf and goes too, which puts "ab" in the root's slot 'a'
  // at depth 1.
  EXPECT_EQ(UTL_TRI_DELETE(t, "abc"), t);
  UtlTriLeaf* left = SlotLeaf(t, 'a');
  ASSERT_NE(left, nullptr);
  EXPECT_STREQ(left->string, "ab");
  EXPECT_EQ(left->depth, 1);
  EXPECT_EQ(left->parent, t);
  EXPECT_EQ(Found(t, "a"), "ab");
  EXPECT_EQ(Found(t, "ab"), "ab");
  EXPECT_EQ(UTL_TRI_NUMBER_LEAVES(t), 2);
  CheckShape(t, "", true);

  EXPECT_EQ(UTL_TRI_DELETE(t, "zz"), nullptr);
  EXPECT_EQ(vxtest::TakeTraceback(), (std::vector<std::string>{"UTL_TRI_FIND_NODE", "UTL_TRI_DELETE"}));
  EXPECT_EQ(UTL_TRI_DELETE(t, "a"), t);  // an abbreviation deletes its entry
  EXPECT_EQ(t->entry_count, 0);
  EXPECT_EQ(UTL_TRI_NUMBER_LEAVES(t), 1);
  UTL_TRI_DESTROY(t);
}

TEST(UtlTriSplit, LongSharedPrefixMakesAChainOfBranches) {
  // The first two strings separate at their seventh character, so a branch is needed for each
  // prefix from "a" to "abcdef". "abz" then takes its own slot in the branch "ab".
  UtlTriBranch* t = Trie({"abcdefx", "abcdefy", "abz"});
  CheckShape(t, "", true);
  UtlTriBranch* b = Slot(Slot(t, 'a'), 'b');
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->entry_count, 2);
  UtlTriBranch* f = Slot(Slot(Slot(Slot(b, 'c'), 'd'), 'e'), 'f');
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(SlotLeaf(f, 'x')->depth, 7);
  EXPECT_EQ(Found(t, "abcd"), "<AMBIGUOUS_STRING>");
  EXPECT_EQ(Found(t, "abcdefx"), "abcdefx");
  EXPECT_EQ(Found(t, "abz"), "abz");
  EXPECT_EQ(Found(t, "a"), "<AMBIGUOUS_STRING>");
  EXPECT_EQ(UTL_TRI_DELETE(t, "abcdefy"), t);
  // With compact set, this passes only if "abcdefx" has risen to slot 'c' of the branch "ab". That
  // branch stays because it also holds "abz".
  CheckShape(t, "", true);
  // The chain of single-entry branches stays; its leaf moved up one level.
  EXPECT_EQ(Found(t, "abc"), "abcdefx");

  // An entry that is a prefix of a stored one becomes an exact leaf.
  UtlTriBranch* u = Trie({"abcd", "ab"});
  UtlTriBranch* ub = Slot(Slot(u, 'a'), 'b');
  ASSERT_NE(ub, nullptr);
  EXPECT_STREQ(ub->exact->string, "ab");
  EXPECT_EQ(ub->exact->depth, 2);
  EXPECT_STREQ(SlotLeaf(ub, 'c')->string, "abcd");
  EXPECT_EQ(SlotLeaf(ub, 'c')->depth, 3);
  CheckShape(u, "", true);
  UTL_TRI_DESTROY(t);
  UTL_TRI_DESTROY(u);
}

TEST(UtlTriWalk, TraverseShowAndUnknownNodes) {
  UtlTriBranch* t = Trie({"b", "a", "ab"});
  // The exact leaf comes before the slots, and the slots go in code order, so strings come out
  // sorted whatever the order of adding.
  EXPECT_EQ(Strings(t), (std::vector<std::string>{"a", "ab", "b"}));
  // The newline comes before each entry, so the output begins with one and has none at the end.
  EXPECT_EQ(Capture(UTL_TRI_SHOW, t, 2),
            "\n  a                    a"
            "\n  ab                   ab"
            "\n  b                    b");
  EXPECT_EQ(Capture(UTL_TRI_SHOW, t, 0), "\na                    a\nab                   ab\nb                    b");

  // A node of a kind the trie does not know is reported and skipped.
  int32_t stranger[4] = {7, 0, 0, 0};
  // The stranger is a stack array with nothing valid but its kind word, and the branch's entry
  // count is not raised for it. It has to leave the slot again before the trie is destroyed.
  t->slots['z' - 'a'] = stranger;
  testing::internal::CaptureStdout();
  EXPECT_EQ(UTL_TRI_NUMBER_LEAVES(t), 1 + 3 + 1);  // root, branch 'a', its exact leaf and slot, leaf 'b'
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nUNKNOWN NODE TYPE 7");
  testing::internal::CaptureStdout();
  std::vector<std::string> seen = Strings(t);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nUNKNOWN NODE TYPE 7");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "ab", "b"}));
  EXPECT_EQ(Capture(UTL_TRI_SHOW, t, 1), "\n a                    a\n ab                   ab\n b                    b\nUNKNOWN NODE TYPE 7");
  EXPECT_EQ(UTL_TRI_DESTROY(stranger), nullptr);
  t->slots['z' - 'a'] = nullptr;
  UTL_TRI_DESTROY(t);
}

// Random adds and deletes against a plain model of abbreviation lookup.
TEST(UtlTriModel, RandomAddsAndDeletesKeepShapeAndLookups) {
  // A fixed seed repeats the same sequence on every run, so the step number in a failure message
  // can be reproduced.
  std::mt19937 rng(20261218);
  UtlTriBranch* t = UTL_TRI_CREATE('a', 'e');
  std::map<std::string, int32_t> model;
  auto random_string = [&] {
    std::string s;
    // Lengths 0 to 5 over five letters make short strings recur often, which brings up duplicates,
    // prefixes and ambiguous abbreviations.
    size_t n = rng() % 6;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + rng() % 5);
    return s;
  };
  for (int step = 0; step < 3000; ++step) {
    std::string s = random_string();
    int32_t d = step;
    // About two steps in three add, so the trie grows while deletes keep collapsing branches. A
    // duplicate must be refused, and the model then keeps the older datum.
    if (rng() % 3) {
      char* r = UTL_TRI_ADD(t, s.c_str(), &d);
      if (model.count(s)) {
        EXPECT_EQ(r, nullptr) << "step " << step << " add '" << s << "'";
      } else {
        ASSERT_NE(r, nullptr) << s;
        EXPECT_STREQ(r, s.c_str());
        model[s] = d;
      }
      UTL_ERROR_CLEAR();
    } else {
      // Delete what the abbreviation stands for, as the model says.
      std::vector<std::string> with_prefix;
      for (const auto& [k, v] : model)
        if (k.compare(0, s.size(), s) == 0) with_prefix.push_back(k);
      std::string target;
      bool found = true;
      // An exact match wins over longer entries with the same prefix. Without one, the
      // abbreviation must fit a single entry, and none or several means the delete has to fail.
      if (model.count(s))
        target = s;
      else if (with_prefix.size() == 1)
        target = with_prefix[0];
      else
        found = false;
      UtlTriBranch* r = UTL_TRI_DELETE(t, s.c_str());
      if (!found) {
        EXPECT_EQ(r, nullptr) << s;
      } else {
        EXPECT_EQ(r, t) << s;
        model.erase(target);
      }
      UTL_ERROR_CLEAR();
    }
    if (step % 100 == 0) CheckShape(t, "", true);
  }
  CheckShape(t, "", true);
  std::vector<std::string> expected;
  for (const auto& [k, v] : model) expected.push_back(k);
  // A std::map iterates its keys in ascending order, the order the traversal should give, so no
  // sorting is needed.
  EXPECT_EQ(Strings(t), expected);
  // Every prefix of every stored string and some absent strings.
  std::set<std::string> probes;
  // The last pass goes one character past the end: for "ab" the probes are "", "a", "ab" and
  // "aba".
  for (const auto& [k, v] : model)
    for (size_t i = 0; i <= k.size() + 1; ++i) probes.insert(k.substr(0, i) + (i > k.size() ? "a" : ""));
  for (int i = 0; i < 200; ++i) probes.insert(random_string());
  for (const std::string& p : probes) {
    std::vector<std::string> with_prefix;
    for (const auto& [k, v] : model)
      if (k.compare(0, p.size(), p) == 0) with_prefix.push_back(k);
    std::string want;
    if (model.count(p)) want = p;
    else if (with_prefix.size() == 1) want = with_prefix[0];
    else want = with_prefix.empty() ? "<NON_EXSISTENT_NODE>" : "<AMBIGUOUS_STRING>";
    EXPECT_EQ(Found(t, p.c_str()), want) << "search '" << p << "'";
    // The bracketed error texts cannot be keys of the model, so the datum and tail are checked for
    // successful searches alone.
    if (model.count(want)) {
      EXPECT_EQ(*static_cast<int32_t*>(UTL_TRI_FIND(t, p.c_str())), model[want]);
      EXPECT_STREQ(UTL_TRI_TAIL(t, p.c_str()), want.c_str() + p.size());
    }
    UTL_ERROR_CLEAR();
  }
  UTL_TRI_DESTROY(t);
}

// ---------------------------------------------------------------- save and restore

TEST(UtlTriFile, ExactBytesOfTheSmallExamples) {
  UtlTriBranch* t = UTL_TRI_CREATE('a', 'z');
  std::vector<unsigned char> empty;
  // A branch record starts with five words: kind, exact flag, lowest code, slot count and entry
  // count, 20 bytes in all. The 32-byte slot map brings it to 52, one bit for each of up to 256
  // slots.
  for (int32_t w : {0, 0, 97, 26, 0}) Word(empty, w);
  empty.resize(52, 0);
  EXPECT_EQ(SaveBytes(t, nullptr), empty);

  int32_t d = 0x01020304;
  UTL_TRI_ADD(t, "ab", &d);
  std::vector<unsigned char> one;
  for (int32_t w : {0, 0, 97, 26, 1}) Word(one, w);
  // Slot 'a' is bit 0 of the first map byte.
  one.push_back(0x01);
  one.resize(52, 0);
  // A leaf record holds its kind, the string length, the characters without a terminator, and the
  // depth. "ab" sits in the root's slot 'a', so its depth is 1.
  for (int32_t w : {1, 2}) Word(one, w);
  one.push_back('a');
  one.push_back('b');
  Word(one, 1);
  EXPECT_EQ(SaveBytes(t, nullptr), one);

  // Through a file name, the same bytes; the datum follows the depth.
  std::string path = TempPath("tri_save");
  EXPECT_EQ(UTL_TRI_SAVE(t, path.c_str(), Write8), 1);
  FILE* f = fopen(path.c_str(), "rb");
  // Larger than the 74 bytes expected, so surplus output would show up in the comparison instead
  // of being cut off.
  std::vector<unsigned char> file(200);
  file.resize(fread(file.data(), 1, file.size(), f));
  fclose(f);
  std::vector<unsigned char> with_datum = one;
  for (int32_t w : {0x01020304, ~0x01020304}) Word(with_datum, w);
  EXPECT_EQ(file, with_datum);
  void* back = UTL_TRI_RESTORE(path.c_str(), Read8);
  ASSERT_NE(back, nullptr);
  ExpectSameTrie(t, back, nullptr);
  UTL_TRI_DESTROY(back);
  unlink(path.c_str());

  EXPECT_EQ(UTL_TRI_SAVE(t, "/nonexistent-dir/t", nullptr), 0);
  EXPECT_EQ(Code(), "FILE_OPEN_ERROR");
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_TRI_SAVE"});
  // A file that cannot be opened gives null without an error here, whereas the save above reports
  // one.
  EXPECT_EQ(UTL_TRI_RESTORE("/nonexistent-dir/t", nullptr), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  UTL_TRI_DESTROY(t);
}

TEST(UtlTriFile, WriteFailuresNameTheRecordAndStopTheSave) {
  UtlTriBranch* t = Trie({"ab", "b", "c"});
  // The writer fails on the second leaf: the save ends there.
  static int calls;
  // The counter is static so that the writer below needs no capture and still converts to a
  // function pointer. It is reset here in case the test runs more than once in a process.
  calls = 0;
  auto second_fails = [](void* datum, FILE* f) -> int { return ++calls != 2 && Write8(datum, f); };
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  EXPECT_EQ(UTL_TRI_SAVE_TRIE(t, f, second_fails), 0);
  fclose(f);
  free(buffer);
  // The trie has three leaves, so a count of 2 shows that the save did not go on to the third.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Code(), "FILE_ERROR");
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_TRI_SAVE_LEAF"});

  // A branch record that cannot be written.
  FILE* ro = fopen("/dev/null", "rb");
  // The stream is open for reading only, so writing the root's record already fails.
  EXPECT_EQ(UTL_TRI_SAVE_TRIE(t, ro, nullptr), 0);
  fclose(ro);
  EXPECT_EQ(Code(), "FILE_ERROR");
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_TRI_SAVE_BRANCH"});

  // A node of another kind writes nothing and gives 0.
  int32_t stranger[4] = {7, 0, 0, 0};
  f = open_memstream(&buffer, &size);
  EXPECT_EQ(UTL_TRI_SAVE_TRIE(stranger, f, nullptr), 0);
  fclose(f);
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  free(buffer);

  // Through a file name, a failure that shows only when the file is flushed.
  if (FILE* full = fopen("/dev/full", "w")) {
    // This open just probes whether the device exists; the save below opens it by name.
    fclose(full);
    EXPECT_EQ(UTL_TRI_SAVE(t, "/dev/full", nullptr), 0);
    EXPECT_EQ(Code(), "FILE_ERROR");
    UTL_ERROR_CLEAR();
  }
  UTL_TRI_DESTROY(t);
}

TEST(UtlTriFile, NestedTriesRoundTripWithTheirData) {
  UtlTriBranch* t = Trie({"", "de", "delete", "define", "defined", "x", "abcdefgh", "abcdefgz", "ab"}, 'a', 'z');
  std::vector<unsigned char> bytes = SaveBytes(t, Write8);
  void* back = RestoreBytes(bytes, Read8);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  ASSERT_NE(back, nullptr);
  ExpectSameTrie(t, back, nullptr);
  CheckShape(static_cast<UtlTriBranch*>(back), "", true);
  // Saving the restored trie must give identical bytes, which also covers fields that the node
  // comparison does not look at.
  EXPECT_EQ(SaveBytes(back, Write8), bytes);
  EXPECT_EQ(Found(static_cast<UtlTriBranch*>(back), "defin"), "<AMBIGUOUS_STRING>");
  // "abcdefgz" is the eighth string in the list, so its datum is 100 + 7.
  EXPECT_EQ(*static_cast<int32_t*>(UTL_TRI_FIND(static_cast<UtlTriBranch*>(back), "abcdefgz")), 107);
  UTL_TRI_DESTROY(back);

  // A single leaf saves and restores alone.
  UtlTriLeaf* leaf = SlotLeaf(t, 'x');
  // The lone leaf keeps the depth it had in the trie, 1, although it has no parent after the
  // restore.
  void* lone = RestoreBytes(SaveBytes(leaf, Write8), Read8);
  ASSERT_NE(lone, nullptr);
  ExpectSameTrie(leaf, lone, nullptr);
  UTL_TRI_DESTROY(lone);

  // Without a reader nothing more is read for a leaf, and the datum is 0.
  void* plain = RestoreBytes(SaveBytes(t, nullptr), nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(*static_cast<int32_t*>(UTL_TRI_FIND(static_cast<UtlTriBranch*>(plain), "x")), 0);
  UTL_TRI_DESTROY(plain);
  UTL_TRI_DESTROY(t);
}

TEST(UtlTriFile, DamagedFilesNeverOverrunOrCrash) {
  UtlTriBranch* t = Trie({"de", "delete", "define", "x"});
  std::vector<unsigned char> bytes = SaveBytes(t, Write8);
  // Every truncation restores what it can, with an error set.
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::vector<unsigned char> part(bytes.begin(), bytes.begin() + static_cast<long>(n));
    void* node = RestoreBytes(part, Read8);
    // Stopping between two records is an error as well, because the slot maps already promised
    // more nodes.
    EXPECT_TRUE(UTL_ERROR_IS_SET()) << n;
    EXPECT_EQ(Code(), "FILE_ERROR") << n;
    UTL_ERROR_CLEAR();
    // What was read is a usable trie: walk it and search it.
    if (node) {
      EXPECT_GE(UTL_TRI_NUMBER_LEAVES(node), 1);
      // Each string the walk reports must also be found by searching, so the surviving part has to
      // be consistent and not merely readable.
      for (const std::string& s : Strings(node)) EXPECT_NE(UTL_TRI_FIND_NODE(node, s.c_str()), nullptr) << s;
      UTL_TRI_FIND_NODE(node, "defx");
    }
    UTL_ERROR_CLEAR();
    UTL_TRI_DESTROY(node);
  }
  // Stopping inside the last leaf ("x") leaves its slot empty.
  std::vector<unsigned char> cut(bytes.begin(), bytes.end() - 6);
  // The record for "x" takes 21 bytes: 4 for the kind, 4 for the length, 1 character, 4 for the
  // depth and 8 from the writer. Dropping 6 leaves 2 of the last 8, so it is the reader that
  // fails.
  void* node = RestoreBytes(cut, Read8);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(Code(), "FILE_ERROR");
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_TRI_RESTORE_LEAF"});
  UtlTriBranch* root = static_cast<UtlTriBranch*>(node);
  EXPECT_EQ(root->slots['x' - 'a'], nullptr);
  EXPECT_NE(Slot(root, 'd'), nullptr);
  EXPECT_EQ(root->entry_count, 2);  // as the file said
  UTL_TRI_DESTROY(node);

  // A reader that fails empties that leaf's slot.
  node = RestoreBytes(bytes, ReadFails);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(Code(), "FILE_ERROR");
  UTL_ERROR_CLEAR();
  EXPECT_EQ(static_cast<UtlTriBranch*>(node)->slots['x' - 'a'], nullptr);
  UTL_TRI_DESTROY(node);
  UTL_TRI_DESTROY(t);
}

TEST(UtlTriFile, LeafStringLimitAndForgedRecords) {
  // Builds a leaf record without a datum, so it suits a restore without a reader. The depth is
  // passed separately to allow values that contradict the string.
  auto leaf_record = [](const std::string& s, int32_t depth) {
    std::vector<unsigned char> r;
    Word(r, 1);
    Word(r, static_cast<int32_t>(s.size()));
    r.insert(r.end(), s.begin(), s.end());
    Word(r, depth);
    return r;
  };
  // 132 characters is the longest string a restore accepts, so these two lie on either side of the
  // limit.
  std::string s132(132, 'q'), s133(133, 'q');
  void* ok = RestoreBytes(leaf_record(s132, 1), nullptr);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(std::string(static_cast<UtlTriLeaf*>(ok)->string), s132);
  UTL_TRI_DESTROY(ok);
  EXPECT_FALSE(UTL_ERROR_IS_SET());

  // One damaged file with the routine expected first in the traceback; a null routine leaves the
  // traceback unchecked.
  struct Forged {
    const char* what;
    std::vector<unsigned char> bytes;
    const char* routine;
  };
  // Builds a branch record whose entry count is the number of filled slots, with the exact flag
  // left out of it. Slot i is bit i % 8 of map byte i / 8, so slot 10 sets bit 2 of byte 1.
  auto branch = [](int32_t exact, int32_t lowest, int32_t slots, std::vector<int> filled) {
    std::vector<unsigned char> r;
    for (int32_t w : {0, exact, lowest, slots, static_cast<int32_t>(filled.size())}) Word(r, w);
    std::vector<unsigned char> map(32, 0);
    for (int i : filled) map[static_cast<size_t>(i / 8)] |= static_cast<unsigned char>(1u << (i % 8));
    r.insert(r.end(), map.begin(), map.end());
    return r;
  };
  // The exact flag promises a leaf as the next record, but a second branch record follows.
  std::vector<unsigned char> nested_exact = branch(1, 97, 26, {});
  std::vector<unsigned char> inner = branch(0, 97, 26, {});
  nested_exact.insert(nested_exact.end(), inner.begin(), inner.end());
  std::vector<unsigned char> entries_over = branch(0, 97, 4, {});
  // Byte 16 is the low byte of the fifth word, the entry count. Four slots and an exact leaf allow
  // 5 at most, so 6 is impossible.
  entries_over[16] = 6;
  std::vector<unsigned char> deep;
  // Each level fills its one slot with the next branch, which makes a chain longer than the
  // restore limit.
  for (int i = 0; i < UTL_TRI_MAX_RESTORE_DEPTH + 5; ++i) {
    std::vector<unsigned char> level = branch(0, 97, 1, {0});
    deep.insert(deep.end(), level.begin(), level.end());
  }
  const Forged cases[] = {
      {"string of 133", leaf_record(s133, 1), "UTL_TRI_RESTORE_LEAF"},
      {"negative length", leaf_record("", 0), nullptr},
      {"depth past the string", leaf_record("ab", 3), "UTL_TRI_RESTORE_LEAF"},
      {"terminator inside", leaf_record(std::string("a\0b", 3), 1), "UTL_TRI_RESTORE_LEAF"},
      {"unknown kind", {5, 0, 0, 0}, "UTL_TRI_RESTORE_TRIE"},
      {"slot count 0", branch(0, 97, 0, {}), "UTL_TRI_RESTORE_BRANCH"},
      {"slot count 257", branch(0, 0, 257, {}), "UTL_TRI_RESTORE_BRANCH"},
      {"lowest code 300", branch(0, 300, 4, {}), "UTL_TRI_RESTORE_BRANCH"},
      {"exact flag 2", branch(2, 97, 4, {}), "UTL_TRI_RESTORE_BRANCH"},
      {"entry count 6 of 4 slots", entries_over, "UTL_TRI_RESTORE_BRANCH"},
      {"branch as exact leaf", nested_exact, "UTL_TRI_RESTORE_BRANCH"},
      {"nesting too deep", deep, nullptr},
  };
  for (const Forged& f : cases) {
    SCOPED_TRACE(f.what);
    std::vector<unsigned char> bytes = f.bytes;
    // leaf_record takes its length from a real string and cannot give a negative one, so this
    // record is written by hand and stops after the length.
    if (std::string(f.what) == "negative length") {
      bytes.clear();
      Word(bytes, 1);
      Word(bytes, -5);
    }
    void* node = RestoreBytes(bytes, nullptr);
    EXPECT_EQ(Code(), "FILE_ERROR");
    std::vector<std::string> tb = vxtest::TakeTraceback();
    if (f.routine) {
      ASSERT_FALSE(tb.empty());
      EXPECT_EQ(tb.front(), f.routine);
    }
    UTL_ERROR_CLEAR();
    UTL_TRI_DESTROY(node);
  }
}

// A leaf refused for what it holds (not for a short read) is read whole first,
// so the record after it still restores.
TEST(UtlTriFile, RefusedLeafDoesNotShiftTheNextRecord) {
  const struct {
    const char* what;
    std::string string;
    int32_t depth;
  } bad[] = {{"depth past the string", "ab", 3}, {"terminator inside", std::string("a\0b", 3), 1}};
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes;
    for (int32_t w : {0, 0, 97, 26, 2}) Word(bytes, w);
    std::vector<unsigned char> map(32, 0);
    map[0] = 0x03;  // slots 'a' and 'b'
    bytes.insert(bytes.end(), map.begin(), map.end());
    // Appends the datum and its complement as Read8 expects. If a refused leaf left these 8 bytes
    // unread, the next record would be parsed from the middle of this one.
    auto leaf = [&](const std::string& s, int32_t depth, int32_t datum) {
      for (int32_t w : {1, static_cast<int32_t>(s.size())}) Word(bytes, w);
      bytes.insert(bytes.end(), s.begin(), s.end());
      for (int32_t w : {depth, datum, ~datum}) Word(bytes, w);
    };
    // The refused leaf belongs to slot 'a' and the good one to slot 'b', so the first must end up
    // empty and the second filled.
    leaf(c.string, c.depth, 5);
    leaf("b", 1, 6);
    void* node = RestoreBytes(bytes, Read8);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Code(), "FILE_ERROR");
    EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_TRI_RESTORE_LEAF"});
    UtlTriBranch* root = static_cast<UtlTriBranch*>(node);
    EXPECT_EQ(root->slots[0], nullptr);
    UtlTriLeaf* b = SlotLeaf(root, 'b');
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->string, "b");
    EXPECT_EQ(b->datum, 6);
    UTL_TRI_DESTROY(node);
  }
}

TEST(UtlTriAllocation, CreateAddSplitAndRestoreFailCleanly) {
  vxtest::EnableDebugHeap();
  UtlTriBranch* made = nullptr;
  // A branch takes two blocks, so there are two allocations that can fail. The result is kept in
  // made so that the cleanup can destroy it.
  EXPECT_EQ(vxtest::ExpectAllocationFailures([&] { return (made = UTL_TRI_CREATE('a', 'z')) != nullptr; },
                                             {{"UTL_TRI_CARVE_BRANCH"}, nullptr, [&] { UTL_TRI_DESTROY(made); }}),
            2);
  UtlTriBranch* t = Trie({"abcdefx", "q"});
  std::vector<std::string> before = Strings(t);
  // A new leaf, then a chain of three branches for "abcdef" vs "abcxyz".
  int32_t d = 1;
  EXPECT_GE(vxtest::ExpectAllocationFailures([&] { return UTL_TRI_ADD(t, "abcxyz", &d) != nullptr; },
                                             {{"UTL_TRI_ADD"},
                                              [&] {
                                                // A failed add must leave the trie as it was, with
                                                // no half-built chain and no change to the entry
                                                // counts.
                                                EXPECT_EQ(Strings(t), before);
                                                CheckShape(t, "", true);
                                              },
                                              nullptr}),
            4);
  EXPECT_EQ(Found(t, "abcx"), "abcxyz");
  // The failing branch names the kind of separation it was made for.
  const struct {
    const char* string;
    const char* trace;
  } splits[] = {{"abcdefxy", "UTL_TRI_ADD_BRANCH"}, {"qr", "UTL_TRI_ADD_EXACT_LEAF"}};
  for (const auto& c : splits) {
    // Noting the next allocation number lets the failure be aimed at one allocation, and later
    // shows which blocks have been left behind.
    unsigned first = UTL_DMEM_NEXT_NUM();
    vxtest::FailSequence(first + 2);  // leaf record, its string, then the first branch
    EXPECT_EQ(UTL_TRI_ADD(t, c.string, &d), nullptr);
    std::vector<std::string> tb = vxtest::TakeTraceback();
    ASSERT_GE(tb.size(), 3u);
    // Just the last three entries are compared, since the allocator may put its own in front of
    // them.
    EXPECT_EQ(std::vector<std::string>(tb.end() - 3, tb.end()),
              (std::vector<std::string>{"UTL_TRI_CARVE_BRANCH", c.trace, "UTL_TRI_ADD"}));
    // The new leaf and its string were allocated before the branch failed, so both must have been
    // freed.
    EXPECT_EQ(vxtest::LiveBlocksSince(first), std::vector<std::string>{});
    CheckShape(t, "", true);
  }
  std::vector<std::string> tb;
  std::vector<unsigned char> bytes = SaveBytes(t, Write8);
  void* back = nullptr;
  int failed_runs = 0;
  // Restore fails at the root (no node) or returns a partial trie with the error set.
  for (unsigned k = 1;; ++k) {
    unsigned start = UTL_DMEM_NEXT_NUM();
    // Run k fails the k-th allocation counted from the start of that run.
    vxtest::FailSequence(start + k - 1);
    back = RestoreBytes(bytes, Read8);
    if (!UTL_ERROR_IS_SET()) {
      // When k exceeds the number of allocations the restore succeeds with the failure still
      // armed, so it is switched off before a later allocation is hit.
      vxtest::FailSequence(0);
      break;
    }
    EXPECT_TRUE(UTL_ERROR_IS("NO_MEMORY"));
    tb = vxtest::TakeTraceback();
    ASSERT_GE(tb.size(), 2u);
    std::string last = tb.back();
    EXPECT_TRUE(last == "UTL_TRI_RESTORE_LEAF" || last == "UTL_TRI_RESTORE_BRANCH") << last;
    EXPECT_EQ(tb[tb.size() - 2], last == "UTL_TRI_RESTORE_LEAF" ? "UTL_TRI_CARVE_LEAF" : "UTL_TRI_CARVE_BRANCH");
    UTL_TRI_DESTROY(back);
    EXPECT_EQ(vxtest::LiveBlocksSince(start), std::vector<std::string>{});
    ++failed_runs;
  }
  // The branches are the root, "a", "ab" and "abc"; the leaves are "abcdefx", "abcxyz" and "q".
  // That makes 14 failing runs, and the fifteenth succeeds.
  EXPECT_EQ(failed_runs, 2 * 4 + 2 * 3);  // four branches and three leaves, two blocks each
  ExpectSameTrie(t, back, nullptr);
  UTL_TRI_DESTROY(back);
  UTL_TRI_DESTROY(t);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}

// A restored trie carries its file's entry counts; a count that disagrees with
// the filled slots must not make a delete collapse a branch that still holds
// other entries.
TEST(UtlTriFile, DeleteInARestoredTrieWithWrongCountsLosesNothing) {
  vxtest::EnableDebugHeap();
  std::vector<unsigned char> bytes;
  // Takes the entry count apart from the filled slots so that the two can disagree.
  auto branch = [&](int32_t entries, std::vector<int> filled) {
    for (int32_t w : {0, 0, 97, 26, entries}) Word(bytes, w);
    std::vector<unsigned char> map(32, 0);
    for (int i : filled) map[static_cast<size_t>(i / 8)] |= static_cast<unsigned char>(1u << (i % 8));
    bytes.insert(bytes.end(), map.begin(), map.end());
  };
  auto leaf = [&](const std::string& s, int32_t depth) {
    Word(bytes, 1);
    Word(bytes, static_cast<int32_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    Word(bytes, depth);
  };
  // Records go depth first: the root with slot 'a', then the branch "a", then its leaves in slot
  // order.
  branch(1, {0});
  branch(2, {1, 2, 3});  // three filled slots, a count of 2
  leaf("ab", 2);
  leaf("ac", 2);
  leaf("ad", 2);
  void* node = RestoreBytes(bytes, nullptr);
  ASSERT_NE(node, nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  UtlTriBranch* t = static_cast<UtlTriBranch*>(node);
  // The delete brings the recorded count from 2 to 1, which looks like a branch with a single leaf
  // although "ac" and "ad" are both still there. The slots themselves have to decide whether it
  // collapses.
  EXPECT_EQ(UTL_TRI_DELETE(t, "ab"), t);
  EXPECT_EQ(Strings(t), (std::vector<std::string>{"ac", "ad"}));
  EXPECT_EQ(Found(t, "ac"), "ac");
  UTL_TRI_DESTROY(t);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}
