// vxbase mesh sphere|hemisphere|cylinder [--level N] [--segments N]
//             [--radius R] [--length L] -o FILE.obj
//
// Writes a mesh made by the library's polygon family as a Wavefront OBJ file:
// the sphere and hemisphere meshes of quality N (one triangle mesh per
// hemisphere), or a cylinder of N sides along +z from the origin, closed by a
// flat cap at each end. Vertices shared between triangles (the equator of a
// sphere, the rims of a cylinder) are written once; every face is wound
// counter-clockwise seen from outside, and every vertex has a unit normal.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "commands.hpp"
#include "output_file.hpp"
#include "vxbase.h"

namespace vx::tool {
namespace {

// Builds a triangle mesh in memory and then prints it as OBJ text. Round shapes arrive one vertex
// at a time through library callbacks, which share file-level state because they take no context
// argument; cylinders arrive as vertex arrays that must be freed here. Both routes feed the same
// welding container, which turns positions into indices, and one orientation pass fixes the
// winding after the last face is in. The output file is opened only once the mesh exists, so bad
// options or a failed build leave an existing file alone.
constexpr const char* kUsage =
    "usage: vxbase mesh sphere|hemisphere|cylinder [--level N] [--segments N]\n"
    "                   [--radius R] [--length L] -o FILE.obj\n"
    "\n"
    "Writes a library-made mesh as a Wavefront OBJ file (vertices, normals,\n"
    "triangles wound counter-clockwise seen from outside).\n"
    "  sphere, hemisphere   unit-sphere triangle meshes of quality --level N\n"
    "                       (0..1000, default 4), scaled to --radius R (default 1);\n"
    "                       the hemisphere has its pole on +y\n"
    "  cylinder             --segments N sides (3..14, default 12), --radius R\n"
    "                       (default 1), along +z from 0 to --length L (default 2),\n"
    "                       closed by a flat cap at each end\n"
    "  -o FILE              the output file, - for standard output\n";

struct Vec {
  double x, y, z;
  // Orders by x, then y, then z with no tolerance, so two points that differ only in the last bit
  // remain separate vertices.
  bool operator<(const Vec& o) const {
    if (x != o.x) return x < o.x;
    if (y != o.y) return y < o.y;
    return z < o.z;
  }
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Vertices welded by exact position (0 and -0 are one), with their normals.
struct Mesh {
  // Maps a position to its index in points, which is also its index in normals.
  std::map<Vec, int> ids;
  // Parallel arrays: add() appends to both or to neither, and write_obj relies on that to use one
  // index for position and normal.
  std::vector<Vec> points, normals;
  std::vector<int> faces;  // three indices each

  // Returns the index of the vertex at p, creating it if needed. For a position already present
  // the new normal is ignored, so the first caller decides the normal of a shared vertex.
  int add(Vec p, Vec n) {
    // Adding 0.0 turns -0 into +0, so the stored coordinate prints as 0 and not -0.
    p = {p.x + 0.0, p.y + 0.0, p.z + 0.0};
    auto [it, fresh] = ids.emplace(p, static_cast<int>(points.size()));
    if (fresh) points.push_back(p), normals.push_back(n);
    return it->second;
  }
  // Welding can give two corners the same index; such a triangle has no area and is dropped.
  void face(int a, int b, int c) {
    if (a == b || b == c || a == c) return;
    faces.insert(faces.end(), {a, b, c});
  }
  // Turns every face to point away from centre (the solid is convex).
  void orient(Vec centre) {
    for (size_t f = 0; f < faces.size(); f += 3) {
      Vec a = points[faces[f]], b = points[faces[f + 1]], c = points[faces[f + 2]];
      Vec mid = {(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
      // The cross product is the face normal under the present winding; a negative dot product
      // means it points inward, and swapping two corners reverses it. With centre 0, the corners
      // (1,0,0), (0,1,0), (0,0,1) give the normal (1,1,1) and a dot product of 1, so they stay; in
      // the opposite order the result is -1 and they are swapped.
      if (dot(cross(b - a, c - a), mid - centre) < 0) std::swap(faces[f + 1], faces[f + 2]);
    }
  }
};

// The sphere callbacks feed a triangle mesh: each vertex makes a triangle with
// the two kept before it; a swap exchanges those two.
Mesh* g_mesh;
double g_radius;
// The last two vertex indices, older first; -1 in the first slot means that only one vertex has
// arrived since the start.
int g_kept[2];
bool g_started;

// Vertices 0, 1, 2, 3 give the faces (0,1,2) and (1,2,3). With a swap before vertex 3 the kept
// pair becomes (2,1), so the second face is (2,1,3) and vertex 1, not 2, stays for the one after.
// The unit-sphere position doubles as the normal, hence it is passed unscaled.
void on_vertex(double x, double y, double z) {
  Vec unit = {x, y, z};
  int c = g_mesh->add({x * g_radius, y * g_radius, z * g_radius}, unit);
  if (g_started) {
    if (g_kept[0] >= 0) g_mesh->face(g_kept[0], g_kept[1], c);
    g_kept[0] = g_kept[1];
    g_kept[1] = c;
  } else {
    g_kept[0] = -1, g_kept[1] = c, g_started = true;
  }
}
void on_swap() { std::swap(g_kept[0], g_kept[1]); }
// Makes the next vertex start a new run; otherwise it would form a triangle with the last two of
// the previous run.
void on_between() { g_started = false; }

// Sets the callback state before the library call and clears the mesh pointer after it, so two
// calls must not overlap. A result of zero points counts as failure.
bool sphere(Mesh& mesh, bool whole, int level, double radius) {
  g_mesh = &mesh, g_radius = radius, g_started = false;
  int points = whole ? UTL_POLY_SPHERE_MESH(level, on_vertex, on_swap, on_between)
                     : UTL_POLY_HEMISPHERE_MESH(level, on_vertex, on_swap);
  g_mesh = nullptr;
  if (!points) return false;
  mesh.orient({0, 0, 0});
  return true;
}

// Each vertex is six floats, position then normal. With strip set, every three consecutive
// vertices form a triangle, so 5 vertices give 3; otherwise they are taken in separate threes, so
// 6 give 2. The alternating winding of a strip doesn't matter here, as orient() runs later.
void add_strip(Mesh& mesh, const UtlPolyStrip* s, bool strip, Vec axis_normal) {
  std::vector<int> ids;
  for (int i = 0; i < s->count; ++i) {
    const float* v = s->vertices + 6 * i;
    Vec n = {v[3], v[4], v[5]};
    if (dot(n, n) == 0) n = axis_normal;  // the centre of a flat cap has no normal of its own
    ids.push_back(mesh.add({v[0], v[1], v[2]}, n));
  }
  if (strip) {
    for (size_t i = 0; i + 2 < ids.size(); ++i) mesh.face(ids[i], ids[i + 1], ids[i + 2]);
  } else {
    // Writing i + 2 < size avoids the unsigned wraparound that size - 2 would have for fewer than
    // two vertices.
    for (size_t i = 0; i + 2 < ids.size(); i += 3) mesh.face(ids[i], ids[i + 1], ids[i + 2]);
  }
}

bool cylinder(Mesh& mesh, int segments, double radius, double length) {
  const float p1[3] = {0, 0, 0}, p2[3] = {0, 0, static_cast<float>(length)};
  UtlPolyStrip* side = UTL_POLY_CYLINDER_TSTRIP(segments, static_cast<float>(radius), p1, p2);
  // Each step runs only if the one before succeeded, so a non-null bottom proves that all three
  // strips exist.
  UtlPolyStrip* top = side ? UTL_POLY_CYLINDER_CAP_TSTRIP(segments, static_cast<float>(radius), p1, p2, 0, 1) : nullptr;
  UtlPolyStrip* bottom =
      top ? UTL_POLY_CYLINDER_CAP_TSTRIP(segments, static_cast<float>(radius), p1, p2, 0, -1) : nullptr;
  bool ok = bottom != nullptr;
  if (ok) {
    // The side goes first, so rim vertices that weld with the caps keep the side's normal.
    add_strip(mesh, side, true, {0, 0, 0});
    add_strip(mesh, top, false, {0, 0, 1});
    add_strip(mesh, bottom, false, {0, 0, -1});
    // The centre must lie strictly inside: from the origin, which is in the plane of the bottom
    // cap, that cap's dot products would be 0 and its winding left undecided.
    mesh.orient({0, 0, length / 2});
  }
  // Runs on failure too, releasing whichever strips were made.
  for (UtlPolyStrip* s : {side, top, bottom})
    if (s) UTL_DMEM_FREE(s, "vxbase", __LINE__);
  return ok;
}

bool write_obj(const Mesh& mesh, FILE* out, const std::string& title) {
  fprintf(out, "# %s\n# %zu vertices, %zu triangles\no mesh\n", title.c_str(), mesh.points.size(),
          mesh.faces.size() / 3);
  for (const Vec& p : mesh.points) fprintf(out, "v %.9g %.9g %.9g\n", p.x, p.y, p.z);
  for (const Vec& n : mesh.normals) fprintf(out, "vn %.9g %.9g %.9g\n", n.x, n.y, n.z);
  for (size_t f = 0; f < mesh.faces.size(); f += 3) {
    // OBJ indices count from 1, the stored ones from 0.
    int a = mesh.faces[f] + 1, b = mesh.faces[f + 1] + 1, c = mesh.faces[f + 2] + 1;
    fprintf(out, "f %d//%d %d//%d %d//%d\n", a, a, b, b, c, c);
  }
  // The stream's error flag is sticky, so one check at the end covers the prints above.
  return !ferror(out);
}

bool parse_int(const char* s, long low, long high, int* out) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(s, &end, 10);
  // The test for an empty string is needed because strtol consumes nothing there and returns 0,
  // which would pass as a valid level. Trailing text such as 12x is refused through end.
  if (!*s || *end || errno || v < low || v > high) return false;
  *out = static_cast<int>(v);
  return true;
}

bool parse_positive(const char* s, double* out) {
  char* end = nullptr;
  errno = 0;
  double v = strtod(s, &end);
  // The finiteness test is what stops "nan", since both comparisons after it are false for a NaN.
  if (!*s || *end || errno || !std::isfinite(v) || v <= 0 || v > 1e6) return false;
  *out = v;
  return true;
}

}  // namespace

int cmd_mesh(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      fputs(kUsage, stdout);
      return 0;
    }
  if (argc < 1) return usage_error("mesh: give a shape: sphere, hemisphere or cylinder (try --help)");
  const std::string shape = argv[0];
  if (shape != "sphere" && shape != "hemisphere" && shape != "cylinder")
    return usage_error("mesh: the shape is sphere, hemisphere or cylinder");
  const bool round = shape != "cylinder";
  int level = 4, segments = 12;
  double radius = 1, length = 2;
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    const char* value = nullptr;
    size_t eq = opt.find('=');
    // Accepts --level=8 as well as --level 8; the joined form works only for options with two
    // dashes, so -o needs a separate argument.
    if (opt.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = argv[i] + eq + 1;
      opt.resize(eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    }
    // Checked before the missing value, so an unknown option at the end is reported as unknown.
    if (opt != "-o" && opt != "--level" && opt != "--segments" && opt != "--radius" && opt != "--length")
      return usage_error(("mesh: unknown option " + opt.substr(0, 80)).c_str());
    if (!value) return usage_error(("mesh: " + opt + " needs a value").c_str());
    if (opt == "-o") {
      output = value;
    } else if (opt == "--level") {
      if (!round) return usage_error("mesh: --level applies to sphere and hemisphere");
      if (!parse_int(value, 0, 1000, &level)) return usage_error("mesh: --level is an integer from 0 to 1000");
    } else if (opt == "--segments") {
      if (round) return usage_error("mesh: --segments applies to cylinder");
      if (!parse_int(value, 3, 14, &segments)) return usage_error("mesh: --segments is an integer from 3 to 14");
    } else if (opt == "--radius") {
      if (!parse_positive(value, &radius)) return usage_error("mesh: --radius is a number above 0 (at most 1e6)");
    } else {
      if (round) return usage_error("mesh: --length applies to cylinder");
      if (!parse_positive(value, &length)) return usage_error("mesh: --length is a number above 0 (at most 1e6)");
    }
  }
  if (!output) return usage_error("mesh: give the output file with -o FILE.obj");

  Mesh mesh;
  bool made = round ? sphere(mesh, shape == "sphere", level, radius) : cylinder(mesh, segments, radius, length);
  if (!made) {
    // The code is printed before the error state is cleared.
    fprintf(stderr, "vxbase: mesh: the library could not make the mesh (%s)\n", UTL_ERROR_EXCEPTION_CODE());
    UTL_ERROR_CLEAR();
    return 1;
  }
  char title[160];
  if (round)
    snprintf(title, sizeof title, "vxbase mesh %s --level %d --radius %.9g", shape.c_str(), level, radius);
  else
    snprintf(title, sizeof title, "vxbase mesh cylinder --segments %d --radius %.9g --length %.9g", segments, radius,
             length);
  const bool to_stdout = !strcmp(output, "-");
  FILE* out = to_stdout ? stdout : fopen(output, "w");
  if (!out) {
    fprintf(stderr, "vxbase: mesh: cannot create %.200s: %s\n", output, strerror(errno));
    return 1;
  }
  bool ok = write_obj(mesh, out, title);
  // The close comes before && ok so that it runs even after a failed write; it can also reveal an
  // error in the last buffered data. Standard output is only flushed.
  ok = (to_stdout ? fflush(out) == 0 : fclose(out) == 0) && ok;
  if (!ok) {
    fprintf(stderr, "vxbase: mesh: cannot write %.200s\n", to_stdout ? "standard output" : output);
    if (!to_stdout) remove_partial_output(output);
    return 1;
  }
  return 0;
}

}  // namespace vx::tool
