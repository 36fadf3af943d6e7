// Basic regular expressions of the System V regexp dialect, compiled into a fixed
// 512-byte area and matched by backtracking.
//
// Program layout (one item after another, ended by kEnd):
//
//   kChr c              one byte equal to c
//   kDot                any byte
//   kCcl n lo hi ...    a byte inside one of n ranges   (kNcl: outside all of them)
//   kBra g / kKet g     start / end of group g (0..8)
//   kBack g             the text group g matched
//   kDol                end of the text
//
// kChr, kDot, kCcl, kNcl and kBack may carry kStar (any number) or kRange, in which
// case two bytes follow the item: the least and the greatest count (255: no bound).
#include "text/utl_regexp.h"

#include <cstring>

namespace vx::text {
namespace {

enum : unsigned char {
  kEnd = 0,
  kChr = 1,
  kDot = 2,
  kCcl = 3,
  kNcl = 4,
  kBra = 5,
  kKet = 6,
  kBack = 7,
  kDol = 8,
  kOpMask = 0x0f,
  kStar = 0x80,
  kRange = 0x40,
};

constexpr int kUnbounded = 255;

// Bytes of an item without its count bytes.
int item_size(const unsigned char* item) {
  switch (item[0] & kOpMask) {
    case kDot:
    case kDol:
    case kEnd:
      return 1;
    case kCcl:
    case kNcl:
      return 2 + 2 * item[1];
    default:
      return 2;
  }
}

struct Builder {
  unsigned char* area;
  int used = 0;
  bool room(int bytes) const { return used + bytes + 1 <= kRegexpAreaSize; }  // + kEnd
};

int read_number(const unsigned char*& p, int* value) {
  if (*p < '0' || *p > '9') return kRegexpBadNumber;
  int n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + (*p++ - '0');
    if (n > kUnbounded) return kRegexpRangeTooLarge;
  }
  *value = n;
  return kRegexpOk;
}

int compile_into(const unsigned char* p, Regexp* re) {
  Builder b{re->area};
  int open[kRegexpMaxGroups];
  int depth = 0;
  unsigned closed = 0;  // bit g: group g is closed
  int last = -1;        // offset of the last repeatable item
  re->groups = 0;
  re->anchored = false;
  re->has_backrefs = false;
  if (*p == '^') {
    re->anchored = true;
    ++p;
  }
  for (;;) {
    unsigned char c = *p++;
    if (c == 0) break;
    if (c == '*' && last >= 0) {
      unsigned char& op = b.area[last];
      if (op & kRange) {
        // A count already given: the star stands for itself.
      } else {
        op |= kStar;
        continue;
      }
    }
    if (c == '\\' && *p == '{' && last >= 0) {
      ++p;
      int low = 0, high = 0;
      if (int e = read_number(p, &low)) return e;
      high = low;
      if (*p == ',') {
        ++p;
        if (*p >= '0' && *p <= '9') {
          if (int e = read_number(p, &high)) return e;
        } else {
          high = kUnbounded;
        }
        if (*p == ',') return kRegexpTooManyNumbers;
      }
      if (p[0] != '\\' || p[1] != '}') return kRegexpBraceExpected;
      p += 2;
      if (low > high) return kRegexpFirstExceedsSecond;
      unsigned char& op = b.area[last];
      if (op & kRange) return kRegexpBraceExpected;
      op = (op & ~kStar) | kRange;
      if (!b.room(2)) return kRegexpOverflow;
      b.area[b.used++] = static_cast<unsigned char>(low);
      b.area[b.used++] = static_cast<unsigned char>(high);
      continue;
    }
    switch (c) {
      case '.':
        if (!b.room(1)) return kRegexpOverflow;
        last = b.used;
        b.area[b.used++] = kDot;
        continue;
      case '$':
        if (*p == 0) {
          if (!b.room(1)) return kRegexpOverflow;
          b.area[b.used++] = kDol;
          last = -1;
          continue;
        }
        break;
      case '[': {
        int start = b.used;
        if (!b.room(2)) return kRegexpOverflow;
        bool negate = false;
        if (*p == '^') {
          negate = true;
          ++p;
        }
        b.area[b.used++] = negate ? kNcl : kCcl;
        b.area[b.used++] = 0;
        bool first = true;
        for (;;) {
          unsigned char lo = *p++;
          if (lo == 0) return kRegexpBracketImbalance;
          if (lo == ']' && !first) break;
          first = false;
          unsigned char hi = lo;
          if (p[0] == '-' && p[1] != ']' && p[1] != 0) {
            hi = p[1];
            p += 2;
          }
          if (!b.room(2) || b.area[start + 1] == 255) return kRegexpOverflow;
          b.area[b.used++] = lo;
          b.area[b.used++] = hi;  // hi < lo: the range holds nothing
          ++b.area[start + 1];
        }
        last = start;
        continue;
      }
      case '\\': {
        unsigned char e = *p++;
        if (e == 0) return kRegexpBadNumber;  // a lone backslash at the end
        if (e == '(') {
          if (re->groups >= kRegexpMaxGroups) return kRegexpTooManyGroups;
          if (!b.room(2)) return kRegexpOverflow;
          open[depth++] = re->groups;
          b.area[b.used++] = kBra;
          b.area[b.used++] = static_cast<unsigned char>(re->groups++);
          last = -1;
          continue;
        }
        if (e == ')') {
          if (depth == 0) return kRegexpGroupImbalance;
          if (!b.room(2)) return kRegexpOverflow;
          int g = open[--depth];
          closed |= 1u << g;
          b.area[b.used++] = kKet;
          b.area[b.used++] = static_cast<unsigned char>(g);
          last = -1;
          continue;
        }
        if (e >= '1' && e <= '9') {
          int g = e - '1';
          if (!(closed & (1u << g))) return kRegexpBadBackref;
          if (!b.room(2)) return kRegexpOverflow;
          last = b.used;
          b.area[b.used++] = kBack;
          b.area[b.used++] = static_cast<unsigned char>(g);
          re->has_backrefs = true;
          continue;
        }
        c = e == 'n' ? '\n' : e;
        break;
      }
      default:
        break;
    }
    if (!b.room(2)) return kRegexpOverflow;
    last = b.used;
    b.area[b.used++] = kChr;
    b.area[b.used++] = c;
  }
  if (depth != 0) return kRegexpGroupImbalance;
  b.area[b.used++] = kEnd;
  re->length = b.used;
  return kRegexpOk;
}

// ---------------------------------------------------------------- matching

// Failed (program offset, text position) pairs, so that expressions without
// back-references match in time proportional to program size times text length.
constexpr size_t kMemoBits = static_cast<size_t>(kRegexpAreaSize) * 4097;
uint64_t memo_bits[kMemoBits / 64 + 1];

// Steps after which memoising starts, and the budget of expressions it cannot help.
constexpr long kMemoAfter = 2000;
constexpr long kStepBudget = 2000000;

struct Matcher {
  const unsigned char* prog;
  const unsigned char* begin;
  const unsigned char* end;
  const unsigned char* group_start[kRegexpMaxGroups];
  const unsigned char* group_end[kRegexpMaxGroups];
  long steps = 0;
  bool memo = false;
  bool memo_allowed = false;
  bool gave_up = false;
  size_t stride = 0;  // text positions per program offset
  int prog_length = 0;

  bool failed(int pc, const unsigned char* lp) const {
    size_t bit = static_cast<size_t>(pc) * stride + static_cast<size_t>(lp - begin);
    return (memo_bits[bit / 64] >> (bit % 64)) & 1;
  }
  void mark_failed(int pc, const unsigned char* lp) {
    size_t bit = static_cast<size_t>(pc) * stride + static_cast<size_t>(lp - begin);
    memo_bits[bit / 64] |= uint64_t{1} << (bit % 64);
  }

  // How many times item (at pc) matches from lp, at most max.
  int count(const unsigned char* item, const unsigned char* lp, int max, size_t* width) const {
    int n = 0;
    *width = 1;
    switch (item[0] & kOpMask) {
      case kChr:
        while (n < max && lp + n < end && lp[n] == item[1]) ++n;
        return n;
      case kDot:
        n = static_cast<int>(end - lp);
        return n < max ? n : max;
      case kCcl:
      case kNcl: {
        bool want = (item[0] & kOpMask) == kCcl;
        while (n < max && lp + n < end && in_class(item, lp[n]) == want) ++n;
        return n;
      }
      case kBack: {
        const unsigned char* s = group_start[item[1]];
        size_t len = static_cast<size_t>(group_end[item[1]] - s);
        *width = len;
        if (len == 0) return max;  // an empty text repeats without moving
        const unsigned char* q = lp;
        while (n < max && static_cast<size_t>(end - q) >= len && memcmp(q, s, len) == 0) {
          q += len;
          ++n;
        }
        return n;
      }
    }
    return 0;
  }

  static bool in_class(const unsigned char* item, unsigned char c) {
    const unsigned char* r = item + 2;
    for (int i = 0; i < item[1]; ++i, r += 2)
      if (c >= r[0] && c <= r[1]) return true;
    return false;
  }

  bool step() {
    if (++steps == kMemoAfter && memo_allowed) {
      memo = true;
      memset(memo_bits, 0, ((static_cast<size_t>(prog_length) * stride) / 64 + 1) * sizeof(uint64_t));
    }
    if (steps > kStepBudget) gave_up = true;
    return !gave_up;
  }

  bool advance(const unsigned char* lp, int pc) {
    for (;;) {
      const unsigned char* item = prog + pc;
      unsigned char op = item[0];
      if (!(op & (kStar | kRange))) {
        switch (op) {
          case kEnd:
            return true;
          case kDol:
            if (lp != end) return false;
            ++pc;
            continue;
          case kChr:
            if (lp == end || *lp != item[1]) return false;
            ++lp;
            pc += 2;
            continue;
          case kDot:
            if (lp == end) return false;
            ++lp;
            ++pc;
            continue;
          case kCcl:
          case kNcl:
            if (lp == end || in_class(item, *lp) != (op == kCcl)) return false;
            ++lp;
            pc += item_size(item);
            continue;
          case kBra:
            group_start[item[1]] = lp;
            pc += 2;
            continue;
          case kKet:
            group_end[item[1]] = lp;
            pc += 2;
            continue;
          case kBack: {
            const unsigned char* s = group_start[item[1]];
            size_t len = static_cast<size_t>(group_end[item[1]] - s);
            if (static_cast<size_t>(end - lp) < len || memcmp(lp, s, len) != 0) return false;
            lp += len;
            pc += 2;
            continue;
          }
          default:
            return false;
        }
      }
      // A repeated item: the longest run first, then shorter ones.
      int size = item_size(item);
      int low = 0, high = kUnbounded;
      int next = pc + size;
      if (op & kRange) {
        low = item[size];
        high = item[size + 1];
        next += 2;
      }
      int max = high == kUnbounded ? static_cast<int>(end - begin) + 1 : high;
      size_t width = 1;
      int n = count(item, lp, max, &width);
      if (n < low) return false;
      if (width == 0) {  // an empty group text: every count matches in place
        pc = next;
        continue;
      }
      // When a plain character follows, only the places holding it can continue.
      const bool need = prog[next] == kChr;
      const unsigned char wanted = need ? prog[next + 1] : 0;
      for (int k = n; k >= low; --k) {
        const unsigned char* at = lp + static_cast<size_t>(k) * width;
        if (need && (at == end || *at != wanted)) continue;
        if (!step()) return false;
        if (memo && failed(next, at)) continue;
        if (advance(at, next)) return true;
        if (memo) mark_failed(next, at);
      }
      return false;
    }
  }
};

}  // namespace

int regexp_compile(const char* pattern, Regexp* re) {
  if (pattern == nullptr || *pattern == 0) return re->length > 0 ? kRegexpOk : kRegexpNoPrevious;
  int rc = compile_into(reinterpret_cast<const unsigned char*>(pattern), re);
  if (rc != kRegexpOk) re->length = 0;
  return rc;
}

int regexp_match(const Regexp* re, const char* text, size_t length) {
  if (re->length == 0 || text == nullptr) return 0;
  Matcher m;
  m.prog = re->area;
  m.begin = reinterpret_cast<const unsigned char*>(text);
  m.end = m.begin + length;
  for (int g = 0; g < kRegexpMaxGroups; ++g) m.group_start[g] = m.group_end[g] = m.begin;
  m.stride = length + 1;
  m.prog_length = re->length;
  m.memo_allowed = !re->has_backrefs && static_cast<size_t>(re->length) * m.stride <= kMemoBits;
  // A leading ".*" can take up any text before a match, so the first position is
  // the only one to try.
  if (re->anchored || re->area[0] == (kDot | kStar)) return m.advance(m.begin, 0) ? 1 : 0;
  // A leading plain character lets the search jump to its occurrences.
  if (re->area[0] == kChr) {
    const unsigned char* p = m.begin;
    while (p < m.end) {
      const void* hit = memchr(p, re->area[1], static_cast<size_t>(m.end - p));
      if (hit == nullptr) return 0;
      p = static_cast<const unsigned char*>(hit);
      if (m.advance(p, 0)) return 1;
      if (m.gave_up) return 0;
      ++p;
    }
    return 0;
  }
  for (const unsigned char* p = m.begin; p <= m.end; ++p) {
    if (m.advance(p, 0)) return 1;
    if (m.gave_up) return 0;
  }
  return 0;
}

}  // namespace vx::text
