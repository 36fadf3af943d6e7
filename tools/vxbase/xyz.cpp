// XYZ reader and element table.
#include "xyz.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vx::tool {
namespace {

// Masses: IUPAC standard atomic weights (abridged); covalent radii: Cordero et
// al. 2008 (low-spin values for Mn, Fe, Co); display radii: Bondi 1964 and
// Mantina et al. 2009 van der Waals radii, 2.0 where neither gives one.
constexpr Element kElements[] = {
    {"H", 1, 1.008, 0.31, 1.20},      {"He", 2, 4.0026, 0.28, 1.40},   {"Li", 3, 6.94, 1.28, 1.82},
    {"Be", 4, 9.0122, 0.96, 1.53},    {"B", 5, 10.81, 0.84, 1.92},     {"C", 6, 12.011, 0.76, 1.70},
    {"N", 7, 14.007, 0.71, 1.55},     {"O", 8, 15.999, 0.66, 1.52},    {"F", 9, 18.998, 0.57, 1.47},
    {"Ne", 10, 20.180, 0.58, 1.54},   {"Na", 11, 22.990, 1.66, 2.27},  {"Mg", 12, 24.305, 1.41, 1.73},
    {"Al", 13, 26.982, 1.21, 1.84},   {"Si", 14, 28.085, 1.11, 2.10},  {"P", 15, 30.974, 1.07, 1.80},
    {"S", 16, 32.06, 1.05, 1.80},     {"Cl", 17, 35.45, 1.02, 1.75},   {"Ar", 18, 39.948, 1.06, 1.88},
    {"K", 19, 39.098, 2.03, 2.75},    {"Ca", 20, 40.078, 1.76, 2.31},  {"Sc", 21, 44.956, 1.70, 2.00},
    {"Ti", 22, 47.867, 1.60, 2.00},   {"V", 23, 50.942, 1.53, 2.00},   {"Cr", 24, 51.996, 1.39, 2.00},
    {"Mn", 25, 54.938, 1.39, 2.00},   {"Fe", 26, 55.845, 1.32, 2.00},  {"Co", 27, 58.933, 1.26, 2.00},
    {"Ni", 28, 58.693, 1.24, 1.63},   {"Cu", 29, 63.546, 1.32, 1.40},  {"Zn", 30, 65.38, 1.22, 1.39},
    {"Ga", 31, 69.723, 1.22, 1.87},   {"Ge", 32, 72.630, 1.20, 2.11},  {"As", 33, 74.922, 1.19, 1.85},
    {"Se", 34, 78.971, 1.20, 1.90},   {"Br", 35, 79.904, 1.20, 1.85},  {"Kr", 36, 83.798, 1.16, 2.02},
    {"Rb", 37, 85.468, 2.20, 3.03},   {"Sr", 38, 87.62, 1.95, 2.49},   {"Pd", 46, 106.42, 1.39, 1.63},
    {"Ag", 47, 107.87, 1.45, 1.72},   {"Cd", 48, 112.41, 1.44, 1.58},  {"In", 49, 114.82, 1.42, 1.93},
    {"Sn", 50, 118.71, 1.39, 2.17},   {"Sb", 51, 121.76, 1.39, 2.06},  {"Te", 52, 127.60, 1.38, 2.06},
    {"I", 53, 126.90, 1.39, 1.98},    {"Xe", 54, 131.29, 1.40, 2.16},  {"Cs", 55, 132.91, 2.44, 3.43},
    {"Ba", 56, 137.33, 2.15, 2.68},   {"Pt", 78, 195.08, 1.36, 1.75},  {"Au", 79, 196.97, 1.36, 1.66},
    {"Hg", 80, 200.59, 1.32, 1.55},   {"Tl", 81, 204.38, 1.45, 1.96},  {"Pb", 82, 207.2, 1.46, 2.02},
    {"Bi", 83, 208.98, 1.48, 2.07},   {"U", 92, 238.03, 1.96, 1.86},
};

// Atom counts beyond this are taken for a damaged first line.
constexpr long kMaxAtoms = 100'000'000;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Splits a line into blank-separated fields.
std::vector<std::string_view> fields(std::string_view line) {
  // The views point into the caller's line and own no text, so they must not outlive the buffer
  // behind it. For " C  1" the first pass yields "C" from index 1 and the second "1" from index 4.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    size_t j = i;
    while (j < line.size() && !is_blank(line[j])) ++j;
    // Trailing blanks leave j equal to i, so no empty field is stored and a blank line gives an
    // empty vector.
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// Succeeds only if the whole field is one finite number; *out keeps its old value on failure.
bool parse_number(std::string_view text, double* out) {
  if (text.empty() || text.size() > 64) return false;
  // strtod needs a terminating zero, which a view into the middle of a line lacks; 64 characters
  // plus the terminator fill the buffer.
  char buf[65];
  memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  char* end = nullptr;
  errno = 0;
  const double v = strtod(buf, &end);
  // The end check rejects "1.5x", ERANGE rejects "1e999", and isfinite rejects "inf" and "nan",
  // which strtod itself accepts.
  if (end != buf + text.size() || errno == ERANGE || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool parse_count(std::string_view text, long* out) {
  const auto f = fields(text);
  // Twelve digits at most keep v within a 64-bit long until the limit is tested below. Blanks
  // around the count are allowed, a second field is not.
  if (f.size() != 1 || f[0].size() > 12) return false;
  long v = 0;
  for (char c : f[0]) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > kMaxAtoms) return false;
  *out = v;
  return true;
}

// unique_ptr skips the deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

}  // namespace

const Element* find_element(std::string_view symbol) {
  for (const Element& e : kElements) {
    const size_t n = strlen(e.symbol);
    // Equal lengths keep "C" from matching "Cl" and keep symbol[i] in range below.
    if (n != symbol.size()) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) {
      const char a = e.symbol[i], b = symbol[i];
      // ASCII letters differ by 32 between cases: 'l' is 108 and 'L' is 76, so "CL" finds "Cl".
      same = a == b || (a >= 'A' && a <= 'Z' && a + 32 == b) || (a >= 'a' && a <= 'z' && a - 32 == b);
    }
    if (same) return &e;
  }
  return nullptr;
}

bool read_xyz(const char* path, XyzFile* out, std::string* error) {
  std::unique_ptr<FILE, FileCloser> file(fopen(path, "rb"));
  if (!file) {
    *error = std::string(path) + ": " + strerror(errno);
    return false;
  }
  // A failed open leaves *out untouched, but a later failure can leave the comment and the atoms
  // read so far in it.
  out->comment.clear();
  out->atoms.clear();
  // getline allocates this buffer and reuses it for each line, so errors leave the loop through ok
  // and reach the single free below.
  char* buffer = nullptr;
  size_t capacity = 0;
  long number = 0, count = -1;
  bool ok = true;
  auto fail = [&](const std::string& what) {
    *error = std::string(path) + ":" + std::to_string(number) + ": " + what;
    ok = false;
  };
  for (ssize_t n; ok && (n = getline(&buffer, &capacity, file.get())) >= 0;) {
    ++number;
    std::string_view line(buffer, static_cast<size_t>(n));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // The view's length comes from getline, so a zero byte inside the line is seen here rather
    // than ending the text early.
    if (line.find('\0') != std::string_view::npos) {
      fail("the line holds a zero byte");
    } else if (number == 1) {
      if (!parse_count(line, &count)) fail("expected the atom count");
    } else if (number == 2) {
      out->comment.assign(line);
    } else if (static_cast<long>(out->atoms.size()) < count) {
      const auto f = fields(line);
      XyzAtom atom;
      // Only the first character is tested, and the element table is not consulted, so an unknown
      // symbol is stored as written.
      const bool letter = !f.empty() && ((f[0][0] >= 'A' && f[0][0] <= 'Z') || (f[0][0] >= 'a' && f[0][0] <= 'z'));
      if (f.size() < 4 || !letter) {
        fail("expected 'ELEMENT x y z'");
      } else if (!parse_number(f[1], &atom.x) || !parse_number(f[2], &atom.y) || !parse_number(f[3], &atom.z)) {
        fail("bad coordinate");
      } else {
        // The symbol is copied because the next getline overwrites the text that f points into.
        atom.element.assign(f[0]);
        out->atoms.push_back(std::move(atom));
      }
    } else if (!fields(line).empty()) {
      fail("more lines than the " + std::to_string(count) + " atoms the first line gives");
    }
  }
  free(buffer);
  if (!ok) return false;
  // getline returns -1 for both end of file and a read error. This test must come before the
  // length checks, or an I/O error would be reported as a short file.
  if (ferror(file.get())) {
    *error = std::string(path) + ": " + strerror(errno ? errno : EIO);
    return false;
  }
  if (number == 0) {
    *error = std::string(path) + ": empty file";
    return false;
  }
  if (number < 2) {
    ++number;
    fail("the file ends before the comment line");
    return false;
  }
  if (static_cast<long>(out->atoms.size()) < count) {
    // Names the line where the next atom was due: with a count of 3 and one atom read, number goes
    // from 3 to 4.
    ++number;
    fail("the file ends after " + std::to_string(out->atoms.size()) + " of " + std::to_string(count) + " atoms");
    return false;
  }
  return true;
}

}  // namespace vx::tool
