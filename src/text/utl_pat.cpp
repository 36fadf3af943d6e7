// The pattern matcher: a compiler into a linked list of nodes and a backtracking
// matcher over it.
#include "utl_pat.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "utl_error.h"
#include "utl_mem.h"

namespace {

// Compiles a search expression with literals, classes, anchors and closures, then tests a text at
// one position or scans it for the leftmost match. Compilation appends nodes through a builder,
// and a closure is a '*' node followed directly by the node it repeats. Matching walks that list
// once and, on a mismatch, shortens the latest closure that still has characters to give back. The
// runs are stored in the pattern's own nodes, so one pattern cannot serve two matches at the same
// time. Classes are collected in one static buffer, so compilations must not overlap either. The
// caller ends by destroying the pattern.
constexpr const char* kSource = "utl_pat";
constexpr int kSetArea = 132;  // 131 members and the terminator

// Working area in which a class is collected before it gets its own block.
char set_area[kSetArea];

void add_trace_number(const char* format, int number) {
  char trace[64];
  snprintf(trace, sizeof trace, format, number);
  UTL_ERROR_ADD_TRACE(trace);
}

// Any character without a special meaning stands for itself, which is how a backslash puts "]",
// "-" or "*" in as plain text.
char escaped(char c) {
  switch (c) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'v': return '\v';
    case 'b': return '\b';
    case 'r': return '\r';
    case 'f': return '\f';
    default: return c;
  }
}

struct Builder {
  UtlPatNode* head = nullptr;
  UtlPatNode* tail = nullptr;
  UtlPatNode* last_element = nullptr;  // first node of the element compiled last
  // Newest closure so far. Each closure points back to the one before it, and the matcher follows
  // this chain when it backtracks.
  UtlPatNode* last_closure = nullptr;
};

UtlPatNode* add_node(Builder& b, char kind) {
  // Zeroed memory matters: next, set and member_bits must start empty, because a node may be
  // destroyed before it is filled in.
  auto* node = static_cast<UtlPatNode*>(UTL_DMEM_CALLOC(1, sizeof(UtlPatNode), kSource, __LINE__));
  if (!node) {
    UTL_ERROR_ADD_TRACE("utl_pat_addset (0)");
    return nullptr;
  }
  node->kind = kind;
  if (b.tail)
    b.tail->next = node;
  else
    b.head = node;
  // The node is in the list before its caller fills it, so a later failure can free everything
  // from the head alone.
  b.tail = node;
  return node;
}

// A hyphen forms a range only between two digits, two lower-case or two upper-case letters; in
// "a-9" it is an ordinary member.
bool same_range_class(char a, char b) {
  return (a >= '0' && a <= '9' && b >= '0' && b <= '9') || (a >= 'a' && a <= 'z' && b >= 'a' && b <= 'z') ||
         (a >= 'A' && a <= 'Z' && b >= 'A' && b <= 'Z');
}

// An unclosed class has already set its own error, whereas kFailed makes the caller add one more
// trace line.
enum class SetResult { kDone, kUnclosed, kFailed };

// Collects the class members after "[" or "[~" up to "]"; *i is left on the "]".
SetResult fill_set(const char* text, size_t* i, UtlPatNode* node) {
  int count = 0;
  size_t k = *i;
  // A "]" right after the opening closes the class at once, giving an empty set: '[' then takes no
  // character and '~' takes every one.
  for (; text[k] != '\0' && text[k] != ']'; ++k) {
    char c = text[k];
    if (c == '\\') {
      if (text[k + 1] == '\0') break;  // the class is not closed
      c = escaped(text[++k]);
    } else if (c == '-' && count > 0 && same_range_class(set_area[count - 1], text[k + 1])) {
      char last = text[++k];
      // The lower end is already stored, so the loop starts one above it: "a-e" holds 'a' and adds
      // 'b' to 'e'. A descending range such as "e-a" adds nothing and leaves just 'e'.
      for (char r = static_cast<char>(set_area[count - 1] + 1); r <= last; ++r)
        if (count < kSetArea - 1) set_area[count++] = r;  // range characters beyond are dropped
      continue;
    }
    // A single member that does not fit fails the compilation, unlike the surplus of a range. One
    // place stays reserved for the terminator.
    if (count == kSetArea - 1) {
      UTL_ERROR_SET("UTL", "PAT", "FATAL", "CHAR_CLASS_OVRFLO", "utl_pat_filset (1)");
      return SetResult::kFailed;
    }
    set_area[count++] = c;
  }
  *i = k;
  if (text[k] != ']') {
    UTL_ERROR_SET("UTL", "PAT", "FATAL", "BAD_CHAR_CLASS", "utl_pat_getccl (3)");
    return SetResult::kUnclosed;
  }
  set_area[count] = '\0';
  auto* set = static_cast<char*>(UTL_DMEM_ALLOC(static_cast<unsigned>(count + 1), kSource, __LINE__));
  if (!set) {
    UTL_ERROR_ADD_TRACE("utl_pat_filset (0)");
    return SetResult::kFailed;
  }
  memcpy(set, set_area, static_cast<size_t>(count) + 1);
  for (int m = 0; m < count; ++m) {
    unsigned char u = static_cast<unsigned char>(set_area[m]);
    // One bit per character value: 'a' is 97, so it sets bit 1 of byte 12.
    node->member_bits[u >> 3] |= static_cast<unsigned char>(1u << (u & 7));
  }
  node->set = set;
  node->set_size = count + 1;
  return SetResult::kDone;
}

// On success *i is left on the "]", and the compile loop's own increment then steps past it.
bool get_class(Builder& b, const char* text, size_t* i) {
  size_t k = *i + 1;
  bool negated = text[k] == '~';
  if (negated) ++k;
  UtlPatNode* node = add_node(b, negated ? '~' : '[');
  if (!node) {
    add_trace_number("utl_pat_getccl (%d)", negated ? 0 : 1);
    return false;
  }
  b.last_element = node;
  SetResult result = fill_set(text, &k, node);
  if (result == SetResult::kFailed) UTL_ERROR_ADD_TRACE("utl_pat_getccl (2)");
  if (result != SetResult::kDone) return false;
  *i = k;
  return true;
}

// Turns the last element into a closure over a copy of itself.
bool set_closure(Builder& b) {
  UtlPatNode* element = b.last_element;
  UtlPatNode* operand = add_node(b, element->kind);
  if (!operand) {
    UTL_ERROR_ADD_TRACE("utl_pat_stclos (0)");
    return false;
  }
  // The element is the list's last node before the copy was appended.
  operand->character = element->character;
  operand->set = element->set;
  operand->set_size = element->set_size;
  memcpy(operand->member_bits, element->member_bits, sizeof operand->member_bits);
  memset(element->member_bits, 0, sizeof element->member_bits);
  element->kind = '*';
  element->character = '\0';
  // The copy now owns the member block. Clearing the pointer here leaves one owner.
  element->set = nullptr;
  element->set_size = 0;
  element->previous_closure = b.last_closure;
  element->run_start = 0;
  element->run_length = 0;
  b.last_closure = element;
  return true;
}

void destroy_quietly(UtlPatNode* head) {
  UTL_ERROR_PUSH();
  UTL_PAT_DESTROY_PATTERN(head);
  UTL_ERROR_POP();
}

// The number added to the trace tells which branch of the compile loop failed.
UtlPatNode* fail_compilation(Builder& b, int element) {
  add_trace_number("UTL_PAT_MAKE_PATTERN (%d)", element);
  destroy_quietly(b.head);
  return nullptr;
}

inline bool in_set(const UtlPatNode* node, char c) {
  // Without the cast, a character with the top bit set could be negative where char is signed and
  // index outside the bit table.
  unsigned char u = static_cast<unsigned char>(c);
  return (node->member_bits[u >> 3] >> (u & 7)) & 1;
}

// Whether a one-character node takes the character c (c is not the terminator).
inline bool takes(const UtlPatNode* node, char c) {
  switch (node->kind) {
    case 'a': return node->character == c;
    case '@': return true;
    case '[': return in_set(node, c);
    case '~': return !in_set(node, c);
    default: return false;
  }
}

// Literal and class nodes outside closures: each needs one character.
int required_characters(const UtlPatNode* pattern) {
  int count = 0;
  for (const UtlPatNode* n = pattern; n; n = n->next) {
    if (n->kind == '*') {
      n = n->next;
      if (!n) break;
      continue;
    }
    // Closures were skipped together with their operand above, since they can match nothing.
    if (n->kind == 'a' || n->kind == '[' || n->kind == '~') ++count;
  }
  return count;
}

// Anchored match from the 0-based position `from`; 0, or the 1-based position after it.
int match_at(UtlPatNode* pattern, const char* s, int length, int from) {
  UtlPatNode* node = pattern;
  UtlPatNode* recent = nullptr;
  int i = from;
  while (node) {
    bool ok;
    switch (node->kind) {
      case '*': {
        UtlPatNode* operand = node->next;
        int j = i;
        if (operand->kind != '$')
          while (j < length && takes(operand, s[j])) ++j;
        // The run is recorded so that backtracking can resume from it without a stack.
        node->run_start = i;
        node->run_length = j - i;
        recent = node;
        i = j;
        node = operand->next;
        continue;
      }
      case '%': ok = i == 0; break;
      case '$': ok = i == length; break;
      default:
        ok = i < length && takes(node, s[i]);
        if (ok) ++i;
        break;
    }
    if (ok) {
      node = node->next;
      continue;
    }
    // Closures with an empty run have nothing left to give, so the search moves to earlier ones.
    // When none remains, the match fails.
    UtlPatNode* c = recent;
    while (c && c->run_length <= 0) c = c->previous_closure;
    if (!c) return 0;
    --c->run_length;
    i = c->run_start + c->run_length;
    // Closures after this one are measured afresh when the walk reaches them again, so their old
    // runs need no reset.
    recent = c;
    // Matching resumes behind the operand, which the shortened run already covers.
    node = c->next->next;
  }
  return i + 1;
}

// Positions run up to length + 1 and must fit an int, so a text of INT_MAX characters or more is
// refused with -1.
int checked_length(const char* s) {
  size_t n = strlen(s);
  return n >= static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(n);
}

}  // namespace

// An empty expression also yields null, and the matchers accept a null pattern as one that matches
// the empty text. A null result alone therefore does not prove an error.
UtlPatNode* UTL_PAT_MAKE_PATTERN(const char* text, int start, char delimiter, int any, int beginning, int classes,
                                 int closures, int end, int shell_star) {
  if (!text) return nullptr;
  size_t text_length = strlen(text);
  // The start is 1-based, and values below 1 mean the beginning.
  size_t first = start < 1 ? 0 : static_cast<size_t>(start) - 1;
  if (first > text_length) return nullptr;
  Builder b;
  // The delimiter is tested between elements, so one inside a class or after a backslash does not
  // end the expression.
  for (size_t i = first; text[i] != '\0' && text[i] != delimiter; ++i) {
    char c = text[i];
    if (c == '@' && any) {
      if (!(b.last_element = add_node(b, '@'))) return fail_compilation(b, 0);
    } else if (c == '%' && beginning && i == first) {
      if (!(b.last_element = add_node(b, '%'))) return fail_compilation(b, 1);
    } else if (c == '$' && end && (text[i + 1] == '\0' || text[i + 1] == delimiter)) {
      if (!(b.last_element = add_node(b, '$'))) return fail_compilation(b, 2);
    } else if (c == '[' && classes) {
      if (!get_class(b, text, &i)) return fail_compilation(b, 3);
    } else if (c == '*' && shell_star) {
      UtlPatNode* closure = add_node(b, '*');
      if (!closure) {
        UTL_ERROR_ADD_TRACE("utl_pat_stclos (0)");
        return fail_compilation(b, 5);
      }
      closure->previous_closure = b.last_closure;
      b.last_closure = closure;
      b.last_element = closure;
      if (!add_node(b, '@')) return fail_compilation(b, 6);
    } else if (c == '*' && closures && i > first) {
      char kind = b.last_element ? b.last_element->kind : '%';
      // Anchors and closures cannot be repeated. After "a*" the last element is the '*' node
      // itself, so "a**" is rejected here.
      if (kind == '%' || kind == '$' || kind == '*') {
        UTL_ERROR_SET("UTL", "PAT", "FATAL", "ILLEGAL_CLOSURE", "UTL_PAT_MAKE_PATTERN");
        destroy_quietly(b.head);
        return nullptr;
      }
      if (!set_closure(b)) return fail_compilation(b, 4);
    } else {
      if (c == '\\' && text[i + 1] != '\0') c = escaped(text[++i]);
      UtlPatNode* node = add_node(b, 'a');
      if (!node) {
        UTL_ERROR_ADD_TRACE("utl_pat_getchar (0)");
        return fail_compilation(b, 7);
      }
      node->character = c;
      b.last_element = node;
    }
  }
  return b.head;
}

int UTL_PAT_DESTROY_PATTERN(UtlPatNode* pattern) {
  while (pattern) {
    // The link must be read before the node is freed.
    UtlPatNode* next = pattern->next;
    if ((pattern->kind == '[' || pattern->kind == '~') && pattern->set) {
      if (!UTL_DMEM_FREE(pattern->set, kSource, __LINE__)) {
        UTL_ERROR_ADD_TRACE("UTL_PAT_DESTROY_PATTERN (0)");
        // The remaining nodes stay allocated when a free fails.
        return 0;
      }
    }
    if (!UTL_DMEM_FREE(pattern, kSource, __LINE__)) {
      UTL_ERROR_ADD_TRACE("UTL_PAT_DESTROY_PATTERN (1)");
      return 0;
    }
    pattern = next;
  }
  return 1;
}

int UTL_PAT_MATCH_SUBSTRING(UtlPatNode* pattern, const char* string, int start) {
  if (!string) return 0;
  int length = checked_length(string);
  if (length < 0 || start < 1 || start > length + 1) return 0;
  if (required_characters(pattern) > length - start + 2) return 0;
  // A null pattern matches nothing but the empty text, so the position after the match is the
  // start itself.
  if (!pattern) return start;
  return match_at(pattern, string, length, start - 1);
}

int UTL_PAT_MATCH_STRING(UtlPatNode* pattern, const char* string, int* start, int* length) {
  *start = 0;
  *length = 0;
  if (!string) return 0;
  int n = checked_length(string);
  if (n < 0) return 0;
  if (!pattern) {
    *start = 1;
    return 1;
  }
  int needed = required_characters(pattern);
  if (needed > n) return 0;
  // With 5 characters and 2 needed, 4 is the last start worth trying. With none needed this is n +
  // 1, where an empty match can still succeed.
  int last = pattern->kind == '%' ? 1 : n - needed + 1;
  // A literal outside the closures must occur in every match: once it no longer
  // occurs from a position on, no later position can match either.
  const UtlPatNode* required = nullptr;
  for (const UtlPatNode* node = pattern; node; node = node->next) {
    if (node->kind == '*') {
      node = node->next;
    } else if (node->kind == 'a') {
      required = node;
      break;
    }
  }
  const char* next_required = string;
  const bool literal_first = pattern->kind == 'a';
  const bool one_character_first = pattern->kind == '@' || pattern->kind == '[' || pattern->kind == '~';
  for (int p = 1; p <= last; ++p) {
    // Only a position whose character the first element takes can start a match.
    if (literal_first) {
      // The search stops at last, so a hit is a permitted start.
      const void* hit = memchr(string + p - 1, pattern->character, static_cast<size_t>(last - p + 1));
      if (!hit) break;
      p = static_cast<int>(static_cast<const char*>(hit) - string) + 1;
    } else if (one_character_first && !takes(pattern, string[p - 1])) {
      continue;
    }
    // The previous hit stays valid while it lies at or after p, so the text is searched again only
    // once p has passed it.
    if (required && next_required < string + p - 1) {
      next_required = static_cast<const char*>(memchr(string + p - 1, required->character, n - (p - 1)));
      if (!next_required) break;
    }
    // The leftmost start wins even if its match is empty: a* on "baa" gives start 1 and length 0.
    int after = match_at(pattern, string, n, p - 1);
    if (after) {
      *start = p;
      *length = after - p;
      return 1;
    }
  }
  return 0;
}
