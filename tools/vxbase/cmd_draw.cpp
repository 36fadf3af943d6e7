// vxbase draw MOLECULE.xyz -o PICTURE.svg [--rotate X,Y,Z] [--size W,H]
//             [--atom-scale F]
//
// Draws a molecule from an XYZ file as an SVG picture: each atom a wire sphere
// of its element's display radius (times F, 1 by default; some 0.3 gives a
// ball-and-stick picture) - the library's wire sphere, scaled and moved
// onto the atom), each bond a line between two atoms closer than the sum of
// their covalent radii plus 0.4 Angstrom. Everything goes through the library's
// graphics pipeline: the modelling matrix centres the molecule and turns it by
// X, then Y, then Z degrees about the axes; an orthographic projection fits the
// whole molecule, whichever way it is turned, into the picture; the viewport
// maps it onto W x H pixels; and every line is clipped to the view.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.hpp"
#include "output_file.hpp"
#include "vxbase.h"
#include "xyz.hpp"

namespace vx::tool {
namespace {

constexpr const char* kUsage =
    "usage: vxbase draw MOLECULE.xyz -o PICTURE.svg [--rotate X,Y,Z] [--size W,H]\n"
    "                   [--atom-scale F]\n"
    "\n"
    "Draws the molecule of an XYZ file as an SVG picture: atoms as wire spheres of\n"
    "their element's radius, bonds as lines between atoms closer than the sum of\n"
    "their covalent radii plus 0.4 Angstrom, in an orthographic view.\n"
    "  --rotate X,Y,Z   turn the molecule about its centre by X, then Y, then Z\n"
    "                   degrees about the picture's axes (default 0,0,0: x to the\n"
    "                   right, y up, z towards the viewer)\n"
    "  --size W,H       the picture in pixels, 16..4096 each (default 600,600)\n"
    "  --atom-scale F   draw the spheres at F times the element's radius, 0 < F <= 1\n"
    "                   (default 1; 0.3 gives a ball-and-stick picture)\n"
    "  -o FILE          the output file, - for standard output\n";

constexpr double kBondTolerance = 0.4;  // Angstrom beyond the sum of covalent radii
constexpr int kWireQuality = 2;
constexpr size_t kMaxAtoms = 20000;
constexpr double kMaxCoordinate = 1e6;  // Angstrom; keeps every distance finite         // rings per hemisphere of the wire spheres, minus one

struct Atom {
  double p[3];
  double radius;
  const char* colour;
};

const char* colour_of(const char* symbol) {
  static const struct {
    const char* symbol;
    const char* colour;
  } kColours[] = {{"H", "#8c8c8c"}, {"C", "#303030"}, {"N", "#2040d8"}, {"O", "#e02020"}, {"F", "#30b030"},
                  {"Cl", "#20a020"}, {"Br", "#a02818"}, {"I", "#700090"}, {"S", "#c8a000"}, {"P", "#ff8000"},
                  {"B", "#e07060"},  {"Si", "#a08060"}, {"Fe", "#e06000"}, {"Na", "#7040e0"}, {"K", "#7040e0"}};
  for (const auto& c : kColours)
    if (!strcmp(c.symbol, symbol)) return c.colour;
  return "#d020a0";
}

bool parse_pair(const char* s, int count, double* out) {
  const char* p = s;
  for (int i = 0; i < count; ++i) {
    char* end = nullptr;
    errno = 0;
    out[i] = strtod(p, &end);
    if (end == p || errno || !std::isfinite(out[i])) return false;
    p = end;
    if (i + 1 < count) {
      if (*p != ',') return false;
      ++p;
    }
  }
  return *p == '\0';
}

// The unit wire sphere's polylines, made once by the library.
std::vector<std::vector<double>> g_wire;
void wire_vertex(double x, double y, double z) {
  if (g_wire.empty()) g_wire.emplace_back();
  g_wire.back().insert(g_wire.back().end(), {x, y, z});
}
void wire_end() { g_wire.emplace_back(); }

// Collects the visible parts of polylines as SVG points, pixel coordinates
// from the viewport's finer grid.
class Painter {
 public:
  Painter(int height, int grid) : height_(height), grid_(grid) {}

  // Clips the world segment a-b and adds what is visible.
  void segment(const double* a, const double* b) {
    int s1[3], s2[3], both_out = 0;
    if (!UTL_GR_CLIP(a, b, s1, s2, &both_out)) {
      flush();
      return;
    }
    if (open_ && (s1[0] != last_[0] || s1[1] != last_[1])) flush();
    if (!open_) {
      point(s1);
      open_ = true;
    }
    point(s2);
    last_[0] = s2[0], last_[1] = s2[1];
  }
  // Ends the current polyline; returns the points of each one finished so far.
  void flush() {
    if (open_) lines_.push_back(current_);
    current_.clear();
    open_ = false;
  }
  std::vector<std::string> take() {
    flush();
    return std::move(lines_);
  }

 private:
  void point(const int* s) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s%.2f,%.2f", current_.empty() ? "" : " ", double(s[0]) / grid_,
             height_ - double(s[1]) / grid_);
    current_ += buf;
  }
  int height_, grid_;
  bool open_ = false;
  int last_[2] = {0, 0};
  std::string current_;
  std::vector<std::string> lines_;
};

std::string xml_text(const std::string& s) {
  std::string out;
  for (unsigned char c : s.substr(0, 200)) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
    else out += '?';  // only plain ASCII goes into the picture's title
  }
  return out;
}

}  // namespace

int cmd_draw(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      fputs(kUsage, stdout);
      return 0;
    }
  const char* input = nullptr;
  const char* output = nullptr;
  double rotate[3] = {0, 0, 0}, size[2] = {600, 600}, atom_scale = 1;
  for (int i = 0; i < argc; ++i) {
    std::string opt = argv[i];
    if (opt == "-o" || opt == "--rotate" || opt == "--size" || opt == "--atom-scale") {
      if (i + 1 >= argc) return usage_error(("draw: " + opt + " needs a value").c_str());
      const char* value = argv[++i];
      if (opt == "-o") {
        output = value;
      } else if (opt == "--atom-scale") {
        if (!parse_pair(value, 1, &atom_scale) || !(atom_scale > 0 && atom_scale <= 1))
          return usage_error("draw: --atom-scale takes a number above 0 and at most 1");
      } else if (opt == "--rotate") {
        if (!parse_pair(value, 3, rotate) || std::fabs(rotate[0]) > 1e6 || std::fabs(rotate[1]) > 1e6 ||
            std::fabs(rotate[2]) > 1e6)
          return usage_error("draw: --rotate takes three angles in degrees, X,Y,Z");
      } else if (!parse_pair(value, 2, size) || size[0] != std::floor(size[0]) || size[1] != std::floor(size[1]) ||
                 size[0] < 16 || size[0] > 4096 || size[1] < 16 || size[1] > 4096) {
        return usage_error("draw: --size takes two whole numbers of pixels from 16 to 4096, W,H");
      }
    } else if (opt.size() > 1 && opt[0] == '-') {
      return usage_error(("draw: unknown option " + opt.substr(0, 80)).c_str());
    } else if (input) {
      return usage_error("draw: give one XYZ file");
    } else {
      input = argv[i];
    }
  }
  if (!input) return usage_error("draw: give the molecule's XYZ file (try --help)");
  if (!output) return usage_error("draw: give the output file with -o PICTURE.svg");

  vx::tool::XyzFile molecule;
  std::string error;
  if (!vx::tool::read_xyz(input, &molecule, &error)) {
    fprintf(stderr, "vxbase: draw: %s\n", error.c_str());
    return 1;
  }
  if (molecule.atoms.empty()) {
    fprintf(stderr, "vxbase: draw: %.200s: no atoms to draw\n", input);
    return 1;
  }
  // The bond search compares every pair, and a picture of more atoms would be
  // unreadable anyway.
  if (molecule.atoms.size() > kMaxAtoms) {
    fprintf(stderr, "vxbase: draw: %.200s: %zu atoms, more than the %zu a picture takes\n", input,
            molecule.atoms.size(), kMaxAtoms);
    return 1;
  }
  std::vector<Atom> atoms;
  std::vector<double> covalent;
  double centre[3] = {0, 0, 0};
  for (const auto& a : molecule.atoms) {
    if (std::fabs(a.x) > kMaxCoordinate || std::fabs(a.y) > kMaxCoordinate || std::fabs(a.z) > kMaxCoordinate) {
      fprintf(stderr, "vxbase: draw: %.200s: a coordinate beyond %g Angstrom\n", input, kMaxCoordinate);
      return 1;
    }
    const vx::tool::Element* e = vx::tool::find_element(a.element);
    if (!e) {
      fprintf(stderr, "vxbase: draw: %.200s: unknown element %.20s\n", input, a.element.c_str());
      return 1;
    }
    atoms.push_back({{a.x, a.y, a.z}, e->display_radius * atom_scale, colour_of(e->symbol)});
    covalent.push_back(e->covalent_radius);
    centre[0] += a.x, centre[1] += a.y, centre[2] += a.z;
  }
  for (double& c : centre) c /= static_cast<double>(atoms.size());
  // The extent about the centre that any rotation keeps inside.
  double extent = 0;
  for (const Atom& a : atoms) {
    double d = std::sqrt((a.p[0] - centre[0]) * (a.p[0] - centre[0]) + (a.p[1] - centre[1]) * (a.p[1] - centre[1]) +
                         (a.p[2] - centre[2]) * (a.p[2] - centre[2]));
    extent = std::max(extent, d + a.radius);
  }
  extent *= 1.05;

  const int width = static_cast<int>(size[0]), height = static_cast<int>(size[1]);
  // The viewport's integer grid is finer than a pixel, as far as its 16-bit
  // bounds allow, so the lines keep fractional pixel positions.
  const int grid = std::min(16, 32000 / std::max(width, height));
  const double aspect = static_cast<double>(width) / height;
  const double half_w = aspect >= 1 ? extent * aspect : extent, half_h = aspect >= 1 ? extent : extent / aspect;
  UTL_GR_INIT_STACKS();
  UTL_GR_ORTHO(-half_w, half_w, -half_h, half_h, -extent * 1.1, extent * 1.1, 1);
  UTL_GR_TRANSLATE(-centre[0], -centre[1], -centre[2]);
  UTL_GR_ROTATE(rotate[0], 'X');
  UTL_GR_ROTATE(rotate[1], 'Y');
  UTL_GR_ROTATE(rotate[2], 'Z');
  UTL_GR_LOAD_VIEWPORT(UtlGrViewport{0, 0, static_cast<int16_t>(width * grid), static_cast<int16_t>(height * grid)});
  UTL_GR_ZCLIP_ONOFF(1);
  UTL_GR_SET_XCLIP(-1, 1);
  UTL_GR_SET_YCLIP(-1, 1);
  UTL_GR_SET_ZCLIP(-1, 1);

  g_wire.clear();
  if (!UTL_POLY_SPHERE_LINE(kWireQuality, wire_vertex, wire_end)) {
    fprintf(stderr, "vxbase: draw: the library could not make the wire sphere (%s)\n", UTL_ERROR_EXCEPTION_CODE());
    UTL_ERROR_CLEAR();
    return 1;
  }

  // Bonds first, then the atoms from the back to the front.
  Painter bond_painter(height, grid);
  size_t bonds = 0;
  for (size_t i = 0; i < atoms.size(); ++i)
    for (size_t j = i + 1; j < atoms.size(); ++j) {
      double d2 = 0;
      for (int c = 0; c < 3; ++c) d2 += (atoms[i].p[c] - atoms[j].p[c]) * (atoms[i].p[c] - atoms[j].p[c]);
      double limit = covalent[i] + covalent[j] + kBondTolerance;
      if (d2 < limit * limit && d2 > 0) {
        bond_painter.segment(atoms[i].p, atoms[j].p);
        bond_painter.flush();
        ++bonds;
      }
    }
  std::vector<size_t> order(atoms.size());
  std::vector<double> depth(atoms.size());
  for (size_t i = 0; i < atoms.size(); ++i) {
    double ndc[3];
    UTL_GR_NORMPOINT(atoms[i].p, ndc);
    order[i] = i, depth[i] = ndc[2];
  }
  // NDC z grows away from the viewer.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return depth[a] > depth[b]; });

  const bool to_stdout = !strcmp(output, "-");
  FILE* out = to_stdout ? stdout : fopen(output, "w");
  if (!out) {
    fprintf(stderr, "vxbase: draw: cannot create %.200s: %s\n", output, strerror(errno));
    return 1;
  }
  fprintf(out,
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n"
          "<title>%s</title>\n"
          "<desc>%zu atoms, %zu bonds; drawn by vxbase draw</desc>\n"
          "<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n"
          "<g fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n"
          "<g class=\"bonds\" stroke=\"#505050\" stroke-width=\"%.2f\">\n",
          width, height, width, height, xml_text(molecule.comment.empty() ? input : molecule.comment).c_str(),
          atoms.size(), bonds, width, height, std::max(1.5, std::min(width, height) / 150.0));
  for (const std::string& line : bond_painter.take()) fprintf(out, "<polyline points=\"%s\"/>\n", line.c_str());
  fputs("</g>\n", out);
  for (size_t i : order) {
    const Atom& a = atoms[i];
    Painter painter(height, grid);
    for (const auto& polyline : g_wire) {
      for (size_t k = 3; k < polyline.size(); k += 3) {
        double p[3], q[3];
        for (int c = 0; c < 3; ++c) {
          p[c] = a.p[c] + a.radius * polyline[k - 3 + c];
          q[c] = a.p[c] + a.radius * polyline[k + c];
        }
        painter.segment(p, q);
      }
      painter.flush();
    }
    fprintf(out, "<g class=\"atom\" stroke=\"%s\" stroke-width=\"0.8\">\n", a.colour);
    for (const std::string& line : painter.take()) fprintf(out, "<polyline points=\"%s\"/>\n", line.c_str());
    fputs("</g>\n", out);
  }
  fputs("</g>\n</svg>\n", out);
  bool ok = !ferror(out);
  ok = (to_stdout ? fflush(out) == 0 : fclose(out) == 0) && ok;
  if (!ok) {
    fprintf(stderr, "vxbase: draw: cannot write %.200s\n", to_stdout ? "standard output" : output);
    if (!to_stdout) remove_partial_output(output);
    return 1;
  }
  return 0;
}

}  // namespace vx::tool
