/*
 * Checks the UTL_SET bit sets in three ways: fixed examples with exact results, a parameterised
 * comparison with a plain vector of bools, and runs in which a chosen allocation fails. FromBits
 * and ToBits carry data between the vector model and a real set, so an operation is verified by
 * doing the same work bit by bit and comparing vectors. Where an error is expected, the tests look
 * at its code or severity before calling TakeTraceback, because they rely on no error being
 * pending after that call.
 */
#include "utl_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "alloc_failure.hpp"
#include "utl_error.h"
#include "utl_mem.h"

namespace {

// Plain bit-by-bit model of a set.
using Bits = std::vector<bool>;

// A unique_ptr does not call its deleter for a null pointer, so a SetPtr may hold the result of a
// refused create.
struct SetDeleter {
  void operator()(UtlSet* s) const { UTL_SET_DESTROY(s); }
};
using SetPtr = std::unique_ptr<UtlSet, SetDeleter>;

// n must be a size UTL_SET_CREATE accepts and the members must lie in 0..n-1: the EXPECT checks
// record a failure but let the inserts go on.
SetPtr Make(int n, const std::vector<int>& members) {
  SetPtr s(UTL_SET_CREATE(n));
  EXPECT_NE(s, nullptr);
  for (int m : members) EXPECT_EQ(UTL_SET_INSERT(s.get(), m), 1);
  return s;
}

// The vector's length becomes the set's size, so it must not be empty: size 0 is refused by
// UTL_SET_CREATE.
SetPtr FromBits(const Bits& bits) {
  SetPtr s(UTL_SET_CREATE(static_cast<int>(bits.size())));
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) UTL_SET_INSERT(s.get(), static_cast<int>(i));
  }
  return s;
}

// Reads the words directly instead of calling UTL_SET_MEMBER, so comparisons do not depend on the
// routine under test. Element 40 is bit 8 of word 1. Bits beyond the size are not seen here, which
// is why ExpectClean exists.
Bits ToBits(const UtlSet* s) {
  Bits bits(static_cast<size_t>(s->size));
  for (int i = 0; i < s->size; ++i) bits[static_cast<size_t>(i)] = (s->data[i / 32] >> (i % 32)) & 1u;
  return bits;
}

// The unused bits of the last word stay zero.
void ExpectClean(const UtlSet* s) {
  // Rounds up to whole words: size 32 gives 31 / 32 + 1 = 1, size 33 gives 32 / 32 + 1 = 2.
  int words = (s->size - 1) / 32 + 1;
  int r = s->size % 32;
  // With a size that is a multiple of 32 the last word has no spare bits; shifting by 0 would then
  // test its real members and fail.
  if (r) {
    EXPECT_EQ(s->data[words - 1] >> r, 0u) << "bits above n in a set of size " << s->size;
  }
}

// The remainder lies in 0..99, so percent 0 gives an empty vector of bits and percent 100 a full
// one. One draw per bit keeps the result fixed for a given generator state.
Bits RandomBits(int n, std::mt19937& rng, int percent) {
  Bits b(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) b[static_cast<size_t>(i)] = static_cast<int>(rng() % 100) < percent;
  return b;
}

int Count(const Bits& b) {
  int c = 0;
  for (bool x : b) c += x;
  return c;
}

// Copies the raw bytes of the size field and of the words in use: for 33 elements that is 4 + 4 *
// 2 = 12 bytes.
std::vector<uint8_t> Image(const UtlSet* s) {
  size_t bytes = 4 + 4 * static_cast<size_t>((s->size - 1) / 32 + 1);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s);
  return std::vector<uint8_t>(p, p + bytes);
}

// Building a std::string from a null pointer is undefined, so a missing code is turned into an
// empty string.
std::string Code() { return UTL_ERROR_EXCEPTION_CODE() ? UTL_ERROR_EXCEPTION_CODE() : ""; }

}  // namespace

TEST(UtlSetLayout, MemoryImageIsSizeThenLittleEndianWords) {
  SetPtr s = Make(33, {0, 31, 32});
  // Elements 0 and 31 make word 0 equal to 0x80000001, stored low byte first as 01 00 00 80.
  // Element 32 is bit 0 of word 1.
  std::vector<uint8_t> expected = {33, 0, 0, 0, 0x01, 0, 0, 0x80, 0x01, 0, 0, 0};
  EXPECT_EQ(Image(s.get()), expected);
  EXPECT_EQ(offsetof(UtlSet, data), 4u);
  EXPECT_EQ(UTL_SET_STORAGE_SIZE(s.get()), 3);
  EXPECT_EQ(UTL_SET_UNIVERSE(s.get()), 33);
}

TEST(UtlSetLayout, SizeofFormula) {
  EXPECT_EQ(UTL_SET_SIZEOF(1), 8);
  // The result need not be a multiple of four: 11 is above the 8 bytes that the size field and one
  // word take, and 33 elements need a second word, hence 12.
  EXPECT_EQ(UTL_SET_SIZEOF(32), 11);
  EXPECT_EQ(UTL_SET_SIZEOF(33), 12);
  // The static form fits a pointer cell plus the image for every size.
  for (int n = 1; n < 300; ++n) {
    EXPECT_GE(UTL_SET_SIZEOF(n), 4 + 4 * ((n - 1) / 32 + 1)) << n;
  }
}

TEST(UtlSetCreate, BadSizesAndOneWordSet) {
  EXPECT_EQ(UTL_SET_CREATE(0), nullptr);
  EXPECT_TRUE(UTL_ERROR_IS("BAD_SET_SIZE"));
  EXPECT_TRUE(UTL_ERROR_IS_FATAL());
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_SET_CREATE"});

  SetPtr one = Make(1, {});
  EXPECT_EQ(UTL_SET_INSERT(one.get(), 0), 1);
  // A set of one element has 0 as its only legal position, so 1 is already out of range.
  EXPECT_EQ(UTL_SET_INSERT(one.get(), 1), 0);
  EXPECT_EQ(Code(), "OUT_RANGE");
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_SET_INSERT"});
  EXPECT_EQ(UTL_SET_DELETE(one.get(), -1), 0);
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_SET_DELETE"});
  // Asking about a position outside the set is not an error: the answer is 0 and nothing is
  // raised, unlike insert and delete.
  EXPECT_EQ(UTL_SET_MEMBER(one.get(), 5), 0);
  EXPECT_EQ(UTL_SET_MEMBER(one.get(), -5), 0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(UtlSetCreate, StaticSetInCallerMemory) {
  alignas(void*) unsigned char buffer[64];
  // The buffer starts full of set bits, so the emptiness check below passes only if creation
  // clears the words itself.
  memset(buffer, 0xAB, sizeof buffer);
  ASSERT_EQ(UTL_SET_CREATE_STATIC(buffer, 40, nullptr), 1);
  // The first cell of the buffer holds a pointer to the set, which starts right behind that cell;
  // the buffer is aligned for this pointer. The set lives in the caller's memory, so it is kept as
  // a raw pointer and not destroyed.
  UtlSet* s = *reinterpret_cast<UtlSet**>(buffer);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(s), buffer + sizeof(UtlSet*));
  EXPECT_EQ(s->size, 40);
  EXPECT_TRUE(UTL_SET_EMPTY(s));

  // A source with stray bits above n is copied masked.
  alignas(void*) unsigned char other[64];
  SetPtr src = Make(40, {3, 39});
  // Size 40 uses only bits 0 to 7 of word 1, so this sets bits 24 to 31 outside the universe.
  // Element 39 is bit 39 - 32 = 7 and must survive the masking.
  src->data[1] |= 0xFF000000u;
  ASSERT_EQ(UTL_SET_CREATE_STATIC(other, 40, src.get()), 1);
  UtlSet* t = *reinterpret_cast<UtlSet**>(other);
  EXPECT_EQ(t->data[0], 1u << 3);
  EXPECT_EQ(t->data[1], 1u << 7);

  // Sizes 40 and 41 both take two words, yet the source is refused: the element counts must match,
  // not just the storage.
  SetPtr wrong = Make(41, {});
  EXPECT_EQ(UTL_SET_CREATE_STATIC(other, 40, wrong.get()), 0);
  EXPECT_EQ(Code(), "DIFF_SIZE");
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_SET_CREATE_STATIC"});
}

TEST(UtlSetElements, NotFillAndNonMembersAtWordEdges) {
  SetPtr empty = Make(33, {});
  SetPtr all(UTL_SET_NOT(empty.get()));
  EXPECT_EQ(UTL_SET_CARDINALITY(all.get()), 33);
  // Of word 1 only bit 0 belongs to a set of 33. Without masking, the complement would set the
  // other 31 bits and the cardinality would be 64.
  EXPECT_EQ(all->data[1], 1u);

  SetPtr s32 = Make(32, {});
  // The call returns its own argument, so the result is compared and not put in a second SetPtr,
  // which would destroy the set twice.
  EXPECT_EQ(UTL_SET_FILL(s32.get()), s32.get());
  EXPECT_EQ(s32->data[0], 0xFFFFFFFFu);
  // A search for a non-member ends with the size of the set, here 32, whereas UTL_SET_NEXT ends
  // with -1.
  EXPECT_EQ(UTL_SET_NEXT_NONMEMBER(s32.get(), -1), 32);
  UTL_SET_CLEAR(s32.get());
  EXPECT_TRUE(UTL_SET_EMPTY(s32.get()));
  UTL_SET_CLEAR(nullptr);
}

TEST(UtlSetPositions, IterationAndOrdinals) {
  SetPtr s = Make(64, {5, 40});
  // The search looks strictly after the given position, so -1 starts a walk and each result is
  // passed back in to continue it.
  EXPECT_EQ(UTL_SET_NEXT(s.get(), -1), 5);
  EXPECT_EQ(UTL_SET_NEXT(s.get(), 5), 40);
  EXPECT_EQ(UTL_SET_NEXT(s.get(), 40), -1);
  EXPECT_EQ(UTL_SET_NEXT(s.get(), 63), -1);
  EXPECT_EQ(UTL_SET_NEXT(nullptr, -1), -1);
  EXPECT_EQ(UTL_SET_MIN(s.get()), 5);
  EXPECT_EQ(UTL_SET_MAX(s.get()), 40);
  // Ordinals count from 1: member 5 is number 1 and member 40 is number 2. Numbers 0 and 3 match
  // no member and give -1 without an error.
  EXPECT_EQ(UTL_SET_MEMBER_NUMBER(s.get(), 1), 5);
  EXPECT_EQ(UTL_SET_MEMBER_NUMBER(s.get(), 2), 40);
  EXPECT_EQ(UTL_SET_MEMBER_NUMBER(s.get(), 3), -1);
  EXPECT_EQ(UTL_SET_MEMBER_NUMBER(s.get(), 0), -1);
  EXPECT_EQ(UTL_SET_ORDINALITY(s.get(), 40), 2);
  // Counts the members strictly below the position, so for a member it is one less than the
  // ordinal: 2 - 1 = 1 for 40. The position itself need not be a member, as 0 shows.
  EXPECT_EQ(UTL_SET_NSMALLER(s.get(), 40), 1);
  EXPECT_EQ(UTL_SET_NSMALLER(s.get(), 0), 0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());

  // Position 6 is inside the set but not a member, so it has no ordinal: the result is 0 and a
  // warning is raised.
  EXPECT_EQ(UTL_SET_ORDINALITY(s.get(), 6), 0);
  EXPECT_TRUE(UTL_ERROR_IS_WARNING());
  EXPECT_EQ(Code(), "ILLEGAL_VALUE");
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_SET_ORDINALITY"});
  // Position 64 is one past the last element. The result is -1, since 0 is a legal count, and the
  // trace carries the ordinality routine's name.
  EXPECT_EQ(UTL_SET_NSMALLER(s.get(), 64), -1);
  EXPECT_TRUE(UTL_ERROR_IS_WARNING());
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_SET_ORDINALITY"});

  SetPtr none = Make(10, {});
  EXPECT_EQ(UTL_SET_MIN(none.get()), -1);
  EXPECT_EQ(UTL_SET_MAX(none.get()), -1);
}

TEST(UtlSetSimilarity, ExactValues) {
  SetPtr a = Make(8, {1, 2, 3});
  SetPtr b = Make(8, {2, 3, 4});
  // The start values are ones no result can take, so the checks below prove that the outputs were
  // written.
  int common = -7, uni = -7;
  double coef = -7;
  // The return value is the size of the union: {1, 2, 3, 4} has 4 elements and the intersection
  // {2, 3} has 2, so the coefficient is 2 / 4 = 0.5. The cosine divides the same 2 by sqrt(3 * 3).
  EXPECT_EQ(UTL_SET_TANIMOTO(a.get(), b.get(), &common, &uni, &coef), 4);
  EXPECT_EQ(common, 2);
  EXPECT_EQ(uni, 4);
  EXPECT_EQ(coef, 0.5);
  EXPECT_EQ(UTL_SET_COSINE(a.get(), b.get(), &coef), 1);
  EXPECT_EQ(coef, 2.0 / sqrt(9.0));

  SetPtr e1 = Make(8, {});
  SetPtr e2 = Make(8, {});
  // Two empty sets count as identical: the union is 0, and the coefficient is fixed at 1.0 where
  // the division would be 0 / 0.
  EXPECT_EQ(UTL_SET_TANIMOTO(e1.get(), e2.get(), &common, &uni, &coef), 0);
  EXPECT_EQ(coef, 1.0);
  EXPECT_EQ(UTL_SET_COSINE(e1.get(), e2.get(), &coef), 1);
  EXPECT_EQ(coef, 1.0);
  EXPECT_EQ(UTL_SET_COSINE(e1.get(), a.get(), &coef), 1);
  EXPECT_EQ(coef, 0.0);

  SetPtr nine = Make(9, {1});
  common = 11;
  coef = 11;
  // Return value 0 also occurs for two empty sets, so the union of -1 is what marks a size
  // mismatch. The other outputs keep their old value of 11 and no error is raised.
  EXPECT_EQ(UTL_SET_TANIMOTO(a.get(), nine.get(), &common, &uni, &coef), 0);
  EXPECT_EQ(uni, -1);
  EXPECT_EQ(common, 11);
  EXPECT_EQ(coef, 11);
  EXPECT_EQ(UTL_SET_COSINE(a.get(), nine.get(), &coef), 0);
  EXPECT_EQ(coef, 11);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(UtlSetLogic, DiffSizeNamesTheOperation) {
  SetPtr a = Make(8, {1});
  SetPtr b = Make(9, {1});
  SetPtr r = Make(8, {});
  // The routine name serves both as the label of a failure and as the expected trace. The calls
  // capture the sets by reference, so the sets must outlive the table.
  struct Case {
    const char* routine;
    std::function<bool()> call;
  };
  // The set of size 9 appears as the second operand, the first operand and the result across these
  // calls, so the size check is exercised in each position.
  const Case cases[] = {
      {"UTL_SET_AND", [&] { return UTL_SET_AND(a.get(), b.get()) == nullptr; }},
      {"UTL_SET_OR", [&] { return UTL_SET_OR(a.get(), b.get()) == nullptr; }},
      {"UTL_SET_DIFF", [&] { return UTL_SET_DIFF(a.get(), b.get()) == nullptr; }},
      {"UTL_SET_AND_INPLACE", [&] { return UTL_SET_AND_INPLACE(a.get(), b.get(), r.get()) == 0; }},
      {"UTL_SET_OR_INPLACE", [&] { return UTL_SET_OR_INPLACE(a.get(), a.get(), b.get()) == 0; }},
      {"UTL_SET_DIFF_INPLACE", [&] { return UTL_SET_DIFF_INPLACE(b.get(), a.get(), r.get()) == 0; }},
      {"UTL_SET_COPY_INPLACE", [&] { return UTL_SET_COPY_INPLACE(r.get(), b.get()) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.routine);
    EXPECT_TRUE(c.call());
    EXPECT_EQ(Code(), "DIFF_SIZE");
    EXPECT_TRUE(UTL_ERROR_IS_FATAL());
    EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{c.routine});
  }
  // Comparing sets of different sizes is allowed and simply answers 0. The result set must still
  // be empty, which shows that the refused calls wrote nothing into it.
  EXPECT_EQ(UTL_SET_EQUAL(a.get(), b.get()), 0);
  EXPECT_EQ(r->data[0], 0u);
}

// Every operation against the bit-by-bit model at sizes that straddle word edges.
class UtlSetModel : public ::testing::TestWithParam<int> {};

TEST_P(UtlSetModel, MatchesBitByBitReference) {
  const int n = GetParam();
  // The seed depends only on the size, so a failing case repeats with the same sets.
  std::mt19937 rng(static_cast<unsigned>(n) * 7919u);
  for (int round = 0; round < 12; ++round) {
    // Rounds 0, 4 and 8 give an empty set and rounds 3, 7 and 11 a full one; in between the
    // density is 35 or 60 percent.
    int density = round % 4 == 0 ? 0 : (round % 4 == 3 ? 100 : 10 + 25 * (round % 4));
    Bits ba = RandomBits(n, rng, density);
    // Each third round pairs complementary densities: round 0 sets empty against full, round 3
    // full against empty.
    Bits bb = RandomBits(n, rng, round % 3 == 0 ? 100 - density : 40);
    SetPtr a = FromBits(ba), b = FromBits(bb);
    Bits band(ba.size()), bor(ba.size()), bdiff(ba.size()), bnot(ba.size());
    for (size_t i = 0; i < ba.size(); ++i) {
      band[i] = ba[i] && bb[i];
      bor[i] = ba[i] || bb[i];
      bdiff[i] = ba[i] && !bb[i];
      bnot[i] = !ba[i];
    }
    SetPtr x(UTL_SET_AND(a.get(), b.get())), y(UTL_SET_OR(a.get(), b.get())), z(UTL_SET_DIFF(a.get(), b.get())),
        w(UTL_SET_NOT(a.get()));
    EXPECT_EQ(ToBits(x.get()), band);
    EXPECT_EQ(ToBits(y.get()), bor);
    EXPECT_EQ(ToBits(z.get()), bdiff);
    EXPECT_EQ(ToBits(w.get()), bnot);
    for (const UtlSet* s : {x.get(), y.get(), z.get(), w.get()}) ExpectClean(s);

    // In place, with the result aliasing an operand.
    SetPtr r(UTL_SET_COPY(a.get()));
    // The result is also the first operand here and the second one further down, so each word must
    // be read before it is overwritten. For the difference the order matters most, as its operands
    // cannot be swapped.
    EXPECT_EQ(UTL_SET_AND_INPLACE(r.get(), b.get(), r.get()), 1);
    EXPECT_EQ(ToBits(r.get()), band);
    EXPECT_EQ(UTL_SET_COPY_INPLACE(r.get(), a.get()), 1);
    EXPECT_EQ(UTL_SET_OR_INPLACE(a.get(), r.get(), r.get()), 1);
    EXPECT_EQ(ToBits(r.get()), ba);
    SetPtr r2(UTL_SET_COPY(b.get()));
    EXPECT_EQ(UTL_SET_DIFF_INPLACE(a.get(), r2.get(), r2.get()), 1);
    EXPECT_EQ(ToBits(r2.get()), bdiff);
    EXPECT_EQ(UTL_SET_OR_INPLACE(a.get(), b.get(), r2.get()), 1);
    EXPECT_EQ(ToBits(r2.get()), bor);

    EXPECT_EQ(UTL_SET_EQUAL(a.get(), r.get()), 1);
    EXPECT_EQ(UTL_SET_EQUAL(a.get(), b.get()), ba == bb ? 1 : 0);
    EXPECT_EQ(UTL_SET_EMPTY(a.get()), Count(ba) == 0 ? 1 : 0);
    EXPECT_EQ(UTL_SET_NOT_EMPTY(a.get()), Count(ba) == 0 ? 0 : 1);
    EXPECT_EQ(UTL_SET_AND_IS_EMPTY(a.get(), b.get()), Count(band) == 0 ? 1 : 0);

    // Counting, iteration and positions.
    int card = Count(ba);
    EXPECT_EQ(UTL_SET_CARDINALITY(a.get()), card);
    std::vector<int> members, holes;
    for (int i = 0; i < n; ++i) (ba[static_cast<size_t>(i)] ? members : holes).push_back(i);
    std::vector<int> walked;
    for (int i = UTL_SET_NEXT(a.get(), -1); i != -1; i = UTL_SET_NEXT(a.get(), i)) walked.push_back(i);
    EXPECT_EQ(walked, members);
    std::vector<int> walked_holes;
    // The loop ends at n, not at -1: the position just past the last element is the end mark for
    // holes.
    for (int i = UTL_SET_NEXT_NONMEMBER(a.get(), -1); i != n; i = UTL_SET_NEXT_NONMEMBER(a.get(), i))
      walked_holes.push_back(i);
    EXPECT_EQ(walked_holes, holes);
    EXPECT_EQ(UTL_SET_MIN(a.get()), members.empty() ? -1 : members.front());
    EXPECT_EQ(UTL_SET_MAX(a.get()), members.empty() ? -1 : members.back());
    for (size_t k = 0; k < members.size(); ++k) {
      EXPECT_EQ(UTL_SET_MEMBER_NUMBER(a.get(), static_cast<int>(k + 1)), members[k]);
      EXPECT_EQ(UTL_SET_ORDINALITY(a.get(), members[k]), static_cast<int>(k + 1));
    }
    EXPECT_EQ(UTL_SET_MEMBER_NUMBER(a.get(), card + 1), -1);
    // A running count of the members before i. It is increased only after the check, since
    // UTL_SET_NSMALLER does not count i itself.
    int smaller = 0;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(UTL_SET_NSMALLER(a.get(), i), smaller);
      EXPECT_EQ(UTL_SET_MEMBER(a.get(), i), ba[static_cast<size_t>(i)] ? 1 : 0);
      smaller += ba[static_cast<size_t>(i)];
    }

    // Similarity, exactly as defined.
    int c = Count(band), u = Count(bor), p = card, q = Count(bb);
    int common = -1, uni = -1;
    double t = -1, cosv = -1;
    EXPECT_EQ(UTL_SET_TANIMOTO(a.get(), b.get(), &common, &uni, &t), u);
    EXPECT_EQ(common, c);
    EXPECT_EQ(uni, u);
    // The doubles are compared for exact equality, so the model has to round as the library does;
    // rewriting the formula in an equivalent form could change the last bit.
    EXPECT_EQ(t, u == 0 ? 1.0 : static_cast<double>(c) / static_cast<double>(u));
    EXPECT_EQ(UTL_SET_COSINE(a.get(), b.get(), &cosv), 1);
    double expected_cos = (p && q) ? static_cast<double>(c) / std::sqrt(static_cast<double>(p) * q)
                                   : ((p == 0 && q == 0) ? 1.0 : 0.0);
    EXPECT_EQ(cosv, expected_cos);

    // Ranges.
    if (n > 2) {
      int low = static_cast<int>(rng() % static_cast<unsigned>(n));
      // The remainder is below n - low, so low <= high <= n - 1. With low = n - 1 the modulus is 1
      // and the range holds a single element; the range includes both ends.
      int high = low + static_cast<int>(rng() % static_cast<unsigned>(n - low));
      SetPtr m(UTL_SET_COPY(a.get()));
      Bits bm = ba;
      int flag = round % 2;
      UTL_SET_MODIFY_RANGE(m.get(), low, high, flag);
      for (int i = low; i <= high; ++i) bm[static_cast<size_t>(i)] = flag;
      EXPECT_EQ(ToBits(m.get()), bm) << low << ".." << high;
      ExpectClean(m.get());
    }
    EXPECT_FALSE(UTL_ERROR_IS_SET());
  }
  SetPtr full = Make(n, {});
  UTL_SET_FILL(full.get());
  EXPECT_EQ(UTL_SET_CARDINALITY(full.get()), n);
  ExpectClean(full.get());
  EXPECT_EQ(UTL_SET_NEXT_NONMEMBER(full.get(), -1), n);
  EXPECT_EQ(UTL_SET_MAX(full.get()), n - 1);
}

TEST_P(UtlSetModel, AnySizeOperationsWidenTheSmallerOperand) {
  const int n = GetParam();
  // Adding 37, more than a word, gives the larger set at least one extra word: 1 and 38 elements
  // take 1 and 2 words, 881 and 918 take 28 and 29.
  const int m = n + 37;
  std::mt19937 rng(static_cast<unsigned>(n) + 11u);
  Bits ba = RandomBits(n, rng, 50), bb = RandomBits(m, rng, 50);
  SetPtr a = FromBits(ba), b = FromBits(bb);
  Bits wa = ba;
  wa.resize(static_cast<size_t>(m), false);
  Bits band(static_cast<size_t>(m)), bor(static_cast<size_t>(m)), bdiff(static_cast<size_t>(m)),
      brdiff(static_cast<size_t>(m));
  // The intersection has the size of the smaller operand, unlike the any-size forms, whose results
  // have the size of the larger.
  Bits inter(static_cast<size_t>(n));
  for (size_t i = 0; i < static_cast<size_t>(m); ++i) {
    band[i] = wa[i] && bb[i];
    bor[i] = wa[i] || bb[i];
    bdiff[i] = wa[i] && !bb[i];
    brdiff[i] = bb[i] && !wa[i];
    if (i < static_cast<size_t>(n)) inter[i] = band[i];
  }
  // The smaller set is passed first in some calls and second in others, because either operand may
  // be the one to widen. The operands themselves must stay unchanged, as checked below.
  SetPtr x(UTL_SET_AND_ANY_SIZE(a.get(), b.get())), y(UTL_SET_OR_ANY_SIZE(b.get(), a.get())),
      z(UTL_SET_DIFF_ANY_SIZE(a.get(), b.get())), zr(UTL_SET_DIFF_ANY_SIZE(b.get(), a.get())),
      i1(UTL_SET_INTERSECT(b.get(), a.get()));
  EXPECT_EQ(ToBits(x.get()), band);
  EXPECT_EQ(ToBits(y.get()), bor);
  EXPECT_EQ(ToBits(z.get()), bdiff);
  EXPECT_EQ(ToBits(zr.get()), brdiff);
  EXPECT_EQ(ToBits(i1.get()), inter);
  ExpectClean(i1.get());
  EXPECT_EQ(UTL_SET_AND_IS_EMPTY(a.get(), b.get()), Count(inter) == 0 ? 1 : 0);
  EXPECT_EQ(ToBits(a.get()), ba);
  EXPECT_EQ(ToBits(b.get()), bb);

  // The second argument is the number of elements to add, not the new size.
  SetPtr wide(UTL_SET_EXTEND(a.get(), m - n));
  EXPECT_EQ(ToBits(wide.get()), wa);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

// The sizes sit just below, on and just above the one-word and two-word edges. 166 = 5 * 32 + 6
// and 881 = 27 * 32 + 17 add longer sets with a partly used last word.
INSTANTIATE_TEST_SUITE_P(Lengths, UtlSetModel, ::testing::Values(1, 31, 32, 33, 63, 64, 65, 166, 881));

TEST(UtlSetAnySize, OrOfSize10And100) {
  SetPtr a = Make(10, {9});
  SetPtr b = Make(100, {99});
  SetPtr r(UTL_SET_OR_ANY_SIZE(a.get(), b.get()));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->size, 100);
  EXPECT_EQ(UTL_SET_NEXT(r.get(), -1), 9);
  EXPECT_EQ(UTL_SET_NEXT(r.get(), 9), 99);
  EXPECT_EQ(UTL_SET_NEXT(r.get(), 99), -1);
  EXPECT_EQ(a->size, 10);
  EXPECT_EQ(UTL_SET_CARDINALITY(a.get()), 1);
}

TEST(UtlSetAnySize, InsertAnySizeWidensOrReuses) {
  // Raw pointers are used because UTL_SET_INSERT_ANY_SIZE may release the set it is given. Element
  // 10 fits, so the same set comes back; element 70 does not, and the new set has 70 + 50 = 120
  // elements. From then on only the new pointer may be used.
  UtlSet* s = UTL_SET_CREATE(64);
  EXPECT_EQ(UTL_SET_INSERT_ANY_SIZE(s, 10), s);
  UtlSet* wide = UTL_SET_INSERT_ANY_SIZE(s, 70);
  ASSERT_NE(wide, nullptr);
  EXPECT_NE(wide, s);
  EXPECT_EQ(wide->size, 120);
  EXPECT_EQ(UTL_SET_MEMBER(wide, 10), 1);
  EXPECT_EQ(UTL_SET_MEMBER(wide, 70), 1);
  EXPECT_EQ(UTL_SET_CARDINALITY(wide), 2);
  UTL_SET_DESTROY(wide);

  UtlSet* fresh = UTL_SET_INSERT_ANY_SIZE(nullptr, 0);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->size, 50);
  EXPECT_EQ(UTL_SET_MEMBER(fresh, 0), 1);
  // On failure the caller keeps the set, so it is destroyed explicitly below. Traces run from the
  // innermost routine outwards.
  EXPECT_EQ(UTL_SET_INSERT_ANY_SIZE(fresh, -1), nullptr);
  EXPECT_EQ(Code(), "OUT_RANGE");
  EXPECT_EQ(vxtest::TakeTraceback(), (std::vector<std::string>{"UTL_SET_INSERT", "UTL_SET_INSERT_ANY_SIZE (30)"}));
  UTL_SET_DESTROY(fresh);
  // A negative element still makes a set for a null one when i + 50 >= 1; the
  // insert then fails and the set is released.
  EXPECT_EQ(UTL_SET_INSERT_ANY_SIZE(nullptr, -1), nullptr);
  EXPECT_EQ(Code(), "OUT_RANGE");
  EXPECT_EQ(vxtest::TakeTraceback(), (std::vector<std::string>{"UTL_SET_INSERT", "UTL_SET_INSERT_ANY_SIZE (20)"}));

  // A size that cannot be represented is refused rather than wrapped.
  EXPECT_EQ(UTL_SET_INSERT_ANY_SIZE(nullptr, 2147483640), nullptr);
  // 2147483640 + 50 is larger than the greatest int, 2147483647, so no size can be formed and the
  // create step reports the error.
  EXPECT_EQ(Code(), "BAD_SET_SIZE");
  EXPECT_EQ(vxtest::TakeTraceback(), (std::vector<std::string>{"UTL_SET_CREATE", "UTL_SET_INSERT_ANY_SIZE (10)"}));
  SetPtr small = Make(5, {});
  EXPECT_EQ(UTL_SET_EXTEND(small.get(), 2147483647), nullptr);
  EXPECT_EQ(Code(), "ILLEGAL_VALUE");
  // No traceback is taken for this error, so it is cleared by hand before the next one is
  // provoked.
  UTL_ERROR_CLEAR();
  EXPECT_EQ(UTL_SET_EXTEND(small.get(), -1), nullptr);
  EXPECT_TRUE(UTL_ERROR_IS_WARNING());
  EXPECT_EQ(vxtest::TakeTraceback(), std::vector<std::string>{"UTL_SET_EXTEND"});
}

TEST(UtlSetCopy, NullCopyTraces) {
  EXPECT_EQ(UTL_SET_GET(nullptr), nullptr);
  std::vector<std::string> tb = vxtest::TakeTraceback();
  ASSERT_GE(tb.size(), 2u);
  // Only the last two traces are compared; entries from deeper routines may come before them.
  EXPECT_EQ(std::vector<std::string>(tb.end() - 2, tb.end()), (std::vector<std::string>{"UTL_SET_COPY", "UTL_SET_GET"}));
}

// Every creating operation under allocation failure.
TEST(UtlSetAllocation, EveryCreatingOperationFailsCleanly) {
  vxtest::EnableDebugHeap();
  UtlSet* a = UTL_SET_CREATE(70);
  UtlSet* b = UTL_SET_CREATE(130);
  UtlSet* c = UTL_SET_CREATE(70);
  UTL_SET_INSERT(a, 3);
  UTL_SET_INSERT(b, 100);
  UTL_SET_INSERT(c, 69);
  UtlSet* made = nullptr;
  // Stores the result so that release can destroy it after the successful run, and reduces it to
  // the success flag the helper expects.
  auto keep = [&](UtlSet* s) {
    made = s;
    return s != nullptr;
  };
  auto release = [&] {
    UTL_SET_DESTROY(made);
    made = nullptr;
  };
  struct Case {
    const char* name;
    std::function<bool()> op;
    std::vector<std::string> traces;
  };
  const Case cases[] = {
      {"create", [&] { return keep(UTL_SET_CREATE(40)); }, {"UTL_SET_CREATE"}},
      {"copy", [&] { return keep(UTL_SET_COPY(a)); }, {"UTL_SET_CREATE", "UTL_SET_COPY"}},
      {"get", [&] { return keep(UTL_SET_GET(a)); }, {"UTL_SET_CREATE", "UTL_SET_COPY", "UTL_SET_GET"}},
      {"extend", [&] { return keep(UTL_SET_EXTEND(a, 5)); }, {"UTL_SET_CREATE", "UTL_SET_EXTEND"}},
      {"and", [&] { return keep(UTL_SET_AND(a, c)); }, {"UTL_SET_CREATE", "UTL_SET_AND"}},
      {"or", [&] { return keep(UTL_SET_OR(a, c)); }, {"UTL_SET_CREATE", "UTL_SET_OR"}},
      {"diff", [&] { return keep(UTL_SET_DIFF(a, c)); }, {"UTL_SET_CREATE", "UTL_SET_DIFF"}},
      {"not", [&] { return keep(UTL_SET_NOT(a)); }, {"UTL_SET_CREATE", "UTL_SET_NOT"}},
      {"intersect", [&] { return keep(UTL_SET_INTERSECT(a, b)); }, {"UTL_SET_CREATE", "UTL_SET_INTERSECT"}},
      {"and equal sizes", [&] { return keep(UTL_SET_AND_ANY_SIZE(a, c)); },
       {"UTL_SET_CREATE", "UTL_SET_AND", "UTL_SET_AND_ANY_SIZE (30)"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // At least one failing run is required; a count of 0 would mean that the operation succeeded
    // without an allocation to fail.
    EXPECT_GE(vxtest::ExpectAllocationFailures(k.op, {k.traces, nullptr, release}), 1);
  }
  // The any-size forms fail at the widening or at the combination; each run ends
  // with the step's trace.
  for (int which = 0; which < 3; ++which) {
    const char* names[] = {"UTL_SET_AND_ANY_SIZE", "UTL_SET_OR_ANY_SIZE", "UTL_SET_DIFF_ANY_SIZE"};
    const char* inner[] = {"UTL_SET_AND", "UTL_SET_OR", "UTL_SET_DIFF"};
    for (int order = 0; order < 2; ++order) {
      SCOPED_TRACE(std::string(names[which]) + (order ? " b,a" : " a,b"));
      // Set a has 70 elements and b has 130, so swapping them decides which operand is widened:
      // suffix (10) belongs to the first, (20) to the second.
      UtlSet* x = order ? b : a;
      UtlSet* y = order ? a : b;
      for (int k = 1; k <= 2; ++k) {
        unsigned first = UTL_DMEM_NEXT_NUM();
        // With k = 1 the widening of the smaller set fails; with k = 2 the widening succeeds and
        // the allocation of the result fails, giving suffix (30).
        vxtest::FailSequence(first + static_cast<unsigned>(k) - 1);
        UtlSet* r = which == 0 ? UTL_SET_AND_ANY_SIZE(x, y)
                               : (which == 1 ? UTL_SET_OR_ANY_SIZE(x, y) : UTL_SET_DIFF_ANY_SIZE(x, y));
        EXPECT_EQ(r, nullptr);
        std::vector<std::string> tb = vxtest::TakeTraceback();
        std::string step = std::string(names[which]) + (k == 1 ? (order ? " (20)" : " (10)") : " (30)");
        std::vector<std::string> want = k == 1 ? std::vector<std::string>{"UTL_SET_CREATE", "UTL_SET_EXTEND", step}
                                               : std::vector<std::string>{"UTL_SET_CREATE", inner[which], step};
        ASSERT_GE(tb.size(), 4u);
        EXPECT_EQ(tb.front(), "UTL_MEM_ALLOC");
        EXPECT_EQ(std::vector<std::string>(tb.end() - 3, tb.end()), want);
        // For k = 2 this proves that the temporary widened copy was released although the
        // operation failed.
        EXPECT_EQ(vxtest::LiveBlocksSince(first), std::vector<std::string>{});
      }
    }
  }
  // Insert of any size: a null set, and a set that must be widened (kept when the
  // widening fails, released when it succeeds).
  EXPECT_GE(vxtest::ExpectAllocationFailures([&] { return keep(UTL_SET_INSERT_ANY_SIZE(nullptr, 7)); },
                                             {{"UTL_SET_CREATE", "UTL_SET_INSERT_ANY_SIZE (10)"}, nullptr, release}),
            1);
  // Element 64 is one past the end, so the insert must widen. Each failed run has to leave this
  // set intact for the next one; the successful run releases it, so it is not destroyed below and
  // only the new set is.
  UtlSet* old = UTL_SET_CREATE(64);
  UTL_SET_INSERT(old, 1);
  EXPECT_GE(vxtest::ExpectAllocationFailures(
                [&] { return keep(UTL_SET_INSERT_ANY_SIZE(old, 64)); },
                {{"UTL_SET_CREATE", "UTL_SET_EXTEND", "UTL_SET_INSERT_ANY_SIZE (40)"},
                 [&] { EXPECT_EQ(UTL_SET_CARDINALITY(old), 1); },
                 [&] {
                   EXPECT_EQ(UTL_SET_MEMBER(made, 1), 1);
                   EXPECT_EQ(UTL_SET_MEMBER(made, 64), 1);
                   release();
                 }}),
            1);
  UTL_SET_DESTROY(a);
  UTL_SET_DESTROY(b);
  UTL_SET_DESTROY(c);
  EXPECT_EQ(UTL_DMEM_ALLOCATED_BYTES(), 0u);
}
