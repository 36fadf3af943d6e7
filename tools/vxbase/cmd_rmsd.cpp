// vxbase rmsd A.xyz B.xyz [--no-fit] [--mass]
//
// Superposes the atoms of B onto those of A (same order) with the library's
// least-squares fit and prints the rms deviation, the rotation U and the
// translation t that carry B onto A (A ~ U B + t). --no-fit prints the rms of
// the coordinates as they stand; --mass weights every atom by its element's mass.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.hpp"
#include "vxbase.h"
#include "xyz.hpp"

namespace vx::tool {
namespace {

// Compares two structures atom by atom and prints how far apart they are. Both files are read and
// checked for equal, nonzero atom counts, then flattened into coordinate arrays with x, y, z of
// atom i at 3i, 3i+1 and 3i+2. Optional masses become weights, and the deviation comes either from
// a direct sum or from the library's fit. Nothing is printed to standard output until the result
// is known to be finite.
constexpr const char* kUsage =
    "usage: vxbase rmsd A.xyz B.xyz [--no-fit] [--mass]\n"
    "  superposes B onto A (atoms in the same order) and prints the rms deviation,\n"
    "  the rotation U and the translation t with A ~ U B + t\n"
    "  --no-fit  the rms of the coordinates as they stand\n"
    "  --mass    weight each atom by its element's mass\n";

int fail(const std::string& message) {
  fprintf(stderr, "vxbase: %s\n", message.c_str());
  return 1;
}

// Compares table entries rather than text. Two unknown symbols would both give null and count as
// equal, so the caller rejects unknown ones first.
bool same_symbol(const std::string& a, const std::string& b) {
  return vx::tool::find_element(a) == vx::tool::find_element(b);
}

}  // namespace

int cmd_rmsd(int argc, char** argv) {
  const char* files[2] = {nullptr, nullptr};
  int nfiles = 0;
  bool fit = true, mass = false;
  for (int i = 0; i < argc; ++i) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      fputs(kUsage, stdout);
      return 0;
    }
    if (!strcmp(argv[i], "--no-fit")) {
      fit = false;
    } else if (!strcmp(argv[i], "--mass")) {
      mass = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      char message[160];
      snprintf(message, sizeof message, "rmsd: unknown option '%.100s' (try 'vxbase rmsd --help')", argv[i]);
      return usage_error(message);
    } else if (nfiles < 2) {
      files[nfiles++] = argv[i];
    } else {
      return usage_error("rmsd takes two XYZ files (try 'vxbase rmsd --help')");
    }
  }
  if (nfiles != 2) return usage_error("rmsd takes two XYZ files (try 'vxbase rmsd --help')");

  vx::tool::XyzFile a, b;
  std::string error;
  // The second file is read only if the first succeeded, so error describes the first failure.
  if (!vx::tool::read_xyz(files[0], &a, &error) || !vx::tool::read_xyz(files[1], &b, &error)) return fail(error);
  if (a.atoms.size() != b.atoms.size())
    return fail(std::string(files[0]) + " has " + std::to_string(a.atoms.size()) + " atoms, " + files[1] +
                " has " + std::to_string(b.atoms.size()));
  // Without this, the direct sum would divide 0 by 0.
  if (a.atoms.empty()) return fail(std::string(files[0]) + ": no atoms");
  // Keeps 3 * n within int: the largest count let through is 715827882, and three times that is
  // 2147483646.
  if (a.atoms.size() > 0x7fffffff / 3) return fail(std::string(files[0]) + ": too many atoms");
  const int n = static_cast<int>(a.atoms.size());

  std::vector<double> x(3 * n), y(3 * n), w;
  for (int i = 0; i < n; ++i) {
    const auto& p = a.atoms[i];
    const auto& q = b.atoms[i];
    x[3 * i] = p.x, x[3 * i + 1] = p.y, x[3 * i + 2] = p.z;
    y[3 * i] = q.x, y[3 * i + 1] = q.y, y[3 * i + 2] = q.z;
  }
  // Elements are looked up and compared only here; without --mass the symbols are ignored and
  // atoms pair purely by position in the file.
  if (mass) {
    w.resize(n);
    for (int i = 0; i < n; ++i) {
      const vx::tool::Element* e = vx::tool::find_element(a.atoms[i].element);
      if (!e) return fail(std::string(files[0]) + ": unknown element '" + a.atoms[i].element + "' (atom " +
                          std::to_string(i + 1) + ")");
      if (!vx::tool::find_element(b.atoms[i].element))
        return fail(std::string(files[1]) + ": unknown element '" + b.atoms[i].element + "' (atom " +
                    std::to_string(i + 1) + ")");
      if (!same_symbol(a.atoms[i].element, b.atoms[i].element))
        return fail("atom " + std::to_string(i + 1) + " is " + a.atoms[i].element + " in " + files[0] + " but " +
                    b.atoms[i].element + " in " + files[1]);
      w[i] = e->mass;
    }
  }

  double rms = 0, u[9], cb[3], ca[3];
  // Weighted mean of squared distances, then the root. Two atoms that are 0 and 2 apart give
  // sqrt(4 / 2) = 1.414214 unweighted; with masses 1 and 3 it is sqrt(12 / 4) = 1.732051.
  if (!fit) {
    double sum = 0, total = 0;
    for (int i = 0; i < n; ++i) {
      const double wi = mass ? w[i] : 1.0;
      double d2 = 0;
      for (int k = 0; k < 3; ++k) d2 += (x[3 * i + k] - y[3 * i + k]) * (x[3 * i + k] - y[3 * i + k]);
      sum += wi * d2;
      total += wi;
    }
    rms = std::sqrt(sum / total);
  } else {
    VX_3DGEOM_LSFIT(n, x.data(), y.data(), mass ? w.data() : nullptr, cb, ca, u, &rms);
    // Failure is read from the library's error state, which is cleared before returning.
    if (UTL_ERROR_IS_SET()) {
      UTL_ERROR_CLEAR();
      return fail("the superposition did not converge");
    }
  }
  // Squaring can overflow a double: a difference of 1e200 already gives infinity.
  if (!std::isfinite(rms)) return fail("the coordinates are too large for an rms deviation");

  printf("rms %.6f\n", rms);
  if (fit) {
    double t[3];
    // Chosen so that U cb + t = ca, with u stored row by row. For an identity U, cb = (1,0,0) and
    // ca = (3,0,0) give t = (2,0,0).
    for (int r = 0; r < 3; ++r) t[r] = ca[r] - (u[3 * r] * cb[0] + u[3 * r + 1] * cb[1] + u[3 * r + 2] * cb[2]);
    printf("rotation\n");
    for (int r = 0; r < 3; ++r) printf("  %12.9f %12.9f %12.9f\n", u[3 * r], u[3 * r + 1], u[3 * r + 2]);
    printf("translation %.6f %.6f %.6f\n", t[0], t[1], t[2]);
  }
  // Output is buffered, so a full disk may show up only at the flush; ferror also catches an
  // earlier failed print.
  if (fflush(stdout) != 0 || ferror(stdout)) return fail("cannot write the result");
  return 0;
}

}  // namespace vx::tool
