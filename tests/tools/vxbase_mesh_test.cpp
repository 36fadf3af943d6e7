// "vxbase mesh": the OBJ files it writes are closed (or, for the hemisphere,
// disc-shaped) consistently wound surfaces that a standard reader loads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.hpp"

namespace {

using vxtest::HaveProgram;
using vxtest::Result;
using vxtest::Slurp;

class Mesh : public vxtest::ScratchDirTest {
 protected:
  Mesh() : ScratchDirTest("vxbase_mesh_") {}

  Result Run(const std::string& command) { return vxtest::RunCaptured(dir_, command); }
  Result Tool(const std::string& args) { return Run(std::string(VXBASE_TOOL_PATH) + " mesh " + args); }
};

using V3 = std::array<double, 3>;

struct Obj {
  std::vector<V3> v, vn;
  std::vector<std::array<int, 3>> f;  // vertex indices from 0; normals checked equal
  // Turns false at the first face corner that is not of the form v//n with v equal to n, and stays
  // false.
  bool normals_match = true;
};

// Reads v, vn and f lines and ignores the rest, including # comments. Only the first three corners
// of a face are read.
Obj ParseObj(const std::string& text) {
  Obj obj;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string tag;
    l >> tag;
    if (tag == "v" || tag == "vn") {
      V3 p;
      l >> p[0] >> p[1] >> p[2];
      (tag == "v" ? obj.v : obj.vn).push_back(p);
    } else if (tag == "f") {
      std::array<int, 3> face;
      for (int& i : face) {
        std::string corner;
        l >> corner;
        int vi = 0, ni = 0;
        if (sscanf(corner.c_str(), "%d//%d", &vi, &ni) != 2) obj.normals_match = false;
        if (vi != ni) obj.normals_match = false;
        // OBJ counts vertices from 1. A corner that could not be read leaves vi at 0 and becomes
        // -1, which the range check in the test rejects.
        i = vi - 1;
      }
      obj.f.push_back(face);
    }
  }
  return obj;
}

// Apart from euler, these count defects or open edges: edges in one face, edges in more than two,
// edges run twice in the same direction, and faces not pointing away from the centre.
struct Shape {
  int euler, boundary, more_than_two, same_direction, inward;
};

// Indexes obj.v straight from the faces, so the caller must have checked the range of the indices.
Shape ShapeOf(const Obj& obj, V3 centre) {
  std::map<std::pair<int, int>, int> directed, undirected;
  Shape s{};
  for (const auto& f : obj.f) {
    for (int i = 0; i < 3; ++i) {
      int a = f[i], b = f[(i + 1) % 3];
      // In a consistently wound surface two neighbouring faces run along their shared edge in
      // opposite directions, so the same direction seen twice reveals a flipped face.
      ++directed[{a, b}];
      ++undirected[{std::min(a, b), std::max(a, b)}];
    }
    const V3 &a = obj.v[f[0]], &b = obj.v[f[1]], &c = obj.v[f[2]];
    V3 u = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    // The cross product gives the normal implied by the winding. It is not normalised, as only the
    // sign of the product below is used.
    V3 n = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    double out = 0;
    for (int k = 0; k < 3; ++k) out += n[k] * ((a[k] + b[k] + c[k]) / 3 - centre[k]);
    // Zero counts as inward, so a triangle without area is reported too.
    s.inward += out <= 0;
  }
  for (const auto& [e, n] : directed) s.same_direction += n > 1;
  for (const auto& [e, n] : undirected) s.boundary += n == 1, s.more_than_two += n > 2;
  // Vertices minus edges plus faces: 2 for a sphere-like surface, 1 for a disc. The octahedron of
  // level 0 gives 6 - 12 + 8 = 2.
  s.euler = static_cast<int>(obj.v.size()) - static_cast<int>(undirected.size()) + static_cast<int>(obj.f.size());
  return s;
}

TEST_F(Mesh, ShapesAreWellFormedSurfaces) {
  struct Case {
    std::string args;
    int vertices, faces, euler, boundary;
    V3 centre;
    double radius;
  };
  // A level L splits each octahedron edge into n = L + 1 parts, so level 5 has 4 * 36 + 2 = 146
  // vertices and 8 * 36 = 288 faces. A cylinder with s segments has 2s + 2 vertices and 4s faces.
  // Radius 0 skips the distance check, which does not suit a cylinder.
  const Case cases[] = {
      {"sphere --level 0", 6, 8, 2, 0, {0, 0, 0}, 1},
      {"sphere --level 5 --radius 2.5", 4 * 36 + 2, 8 * 36, 2, 0, {0, 0, 0}, 2.5},
      {"sphere --level=20", 4 * 441 + 2, 8 * 441, 2, 0, {0, 0, 0}, 1},
      {"hemisphere --level 3", 2 * 4 * 5 + 1, 4 * 16, 1, 16, {0, 0, 0}, 1},
      {"cylinder --segments 3 --radius 0.5 --length 4", 8, 12, 2, 0, {0, 0, 2}, 0},
      {"cylinder --segments 14", 30, 56, 2, 0, {0, 0, 1}, 0},
  };
  const bool have_assimp = HaveProgram("assimp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string file = dir_ + "/m.obj";
    Result r = Tool(c.args + " -o " + file);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    Obj obj = ParseObj(Slurp(file));
    EXPECT_EQ(obj.v.size(), size_t(c.vertices));
    EXPECT_EQ(obj.vn.size(), obj.v.size());
    EXPECT_EQ(obj.f.size(), size_t(c.faces));
    EXPECT_TRUE(obj.normals_match);
    // Must stay ahead of ShapeOf, which would read outside the vertices on a bad index; ASSERT
    // leaves the test before that.
    for (const auto& f : obj.f)
      for (int i : f) ASSERT_TRUE(i >= 0 && size_t(i) < obj.v.size());
    for (const V3& n : obj.vn) EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1, 1e-6);
    if (c.radius > 0) {
      for (const V3& p : obj.v) EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), c.radius, 1e-7);
    }
    Shape s = ShapeOf(obj, c.centre);
    EXPECT_EQ(s.euler, c.euler);
    EXPECT_EQ(s.boundary, c.boundary);  // closed shapes: every edge in two faces
    EXPECT_EQ(s.more_than_two, 0);
    EXPECT_EQ(s.same_direction, 0);  // consistently wound ...
    EXPECT_EQ(s.inward, 0);          // ... and outwards

    if (have_assimp) {
      r = Run("assimp info " + file);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("Faces:              " + std::to_string(c.faces) + "\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Primitive Types:    triangles\n"), std::string::npos);
      EXPECT_EQ(r.out.find("ERROR"), std::string::npos);
    }
  }
  // Placed last so that the test's own checks run even without assimp, while the missing part is
  // still reported.
  if (!have_assimp) GTEST_SKIP() << "assimp (Debian assimp-utils) is not installed: the OBJ files were not loaded by it";
}

TEST_F(Mesh, WritesToStandardOutput) {
  Result r = Tool("cylinder --segments 4 -o -");
  ASSERT_EQ(r.status, 0) << r.err;
  // Four segments give 4 * 4 = 16 faces. The comment line checked next is ignored by the parser.
  EXPECT_EQ(ParseObj(r.out).f.size(), 16u);
  EXPECT_EQ(r.out.rfind("# vxbase mesh cylinder --segments 4", 0), 0u);
}

TEST_F(Mesh, UsageAndFailures) {
  Result r = Tool("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: vxbase mesh"), std::string::npos);
  EXPECT_EQ(r.err, "");
  // Several values lie just outside the limits: segments 2 and 15, where 3 and 14 are accepted
  // above. Others are options that belong to another shape.
  const char* bad[] = {"",
                       "cube -o x.obj",
                       "sphere",
                       "sphere --level -1 -o x.obj",
                       "sphere --level 1001 -o x.obj",
                       "sphere --level 2x -o x.obj",
                       "sphere --segments 5 -o x.obj",
                       "sphere --length 5 -o x.obj",
                       "cylinder --level 2 -o x.obj",
                       "cylinder --segments 2 -o x.obj",
                       "cylinder --segments 15 -o x.obj",
                       "cylinder --radius 0 -o x.obj",
                       "cylinder --radius nan -o x.obj",
                       "cylinder --length -1 -o x.obj",
                       "sphere --colour red -o x.obj",
                       "sphere -o"};
  for (const char* args : bad) {
    SCOPED_TRACE(args);
    // The arguments name x.obj without a directory, so the tool is started inside the scratch
    // directory, where the check below looks for it.
    r = Run("cd " + dir_ + " && " + VXBASE_TOOL_PATH + " mesh " + args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_FALSE(access((dir_ + "/x.obj").c_str(), F_OK) == 0);
  }
  r = Tool("sphere -o " + dir_ + "/no/such/dir/x.obj");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  // On Linux, writing to /dev/full fails as if the disk were full, which tests the write error
  // after a successful open.
  if (access("/dev/full", W_OK) == 0) {
    r = Tool("sphere --level 30 -o /dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vxbase: mesh: cannot write /dev/full\n");
    struct stat st;  // a failed write never removes a device it was pointed at
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

}  // namespace
