// The graphics transformation pipeline: matrix and viewport stacks, world/NDC/
// screen conversions, clipping and 4x4 LU inversion. All state is process-wide.
#include "utl_gr.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vx::gr {
namespace {

constexpr int kDepth = 100;
using Mat = float[16];

float g_model[kDepth][16];
float g_proj[kDepth][16];
float g_eff[kDepth][16];
int g_top;
int g_eff_valid;

UtlGrViewport g_viewport[kDepth] = {{0, 0, 1023, 719}};
int g_viewport_top;
int g_viewport_changed = 1;
float g_v[16];

// x low, x high, y low, y high, z low, z high (NDC).
double g_clip[6] = {-1, 1, -1, 1, -1, 1};
int g_zclip = 1;
constexpr double kNdcWindow[6] = {-1, 1, -1, 1, -1, 1};

// UTL_GR_SCALE's own matrix: an identity whose diagonal each call overwrites.
float g_scale[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void copy(float* out, const float* in) { std::memcpy(out, in, sizeof(float) * 16); }

// out := a x b, summed in double; out may be a or b.
void multiply(const float* a, const float* b, float* out) {
  float r[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += static_cast<double>(a[4 * i + k]) * b[4 * k + j];
      r[4 * i + j] = static_cast<float>(s);
    }
  copy(out, r);
}

// (p, 1) . m, first three components.
void apply(const float* m, const double* p, double* out) {
  double r[3];
  for (int j = 0; j < 3; ++j) r[j] = p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] + m[12 + j];
  out[0] = r[0], out[1] = r[1], out[2] = r[2];
}

const float* effective() {
  if (!g_eff_valid) {
    multiply(g_model[g_top], g_proj[g_top], g_eff[g_top]);
    g_eff_valid = 1;
  }
  return g_eff[g_top];
}

const float* viewport_matrix() {
  if (g_viewport_changed) {
    const UtlGrViewport& vp = g_viewport[g_viewport_top];
    double sx = (vp.x_max - vp.x_min) / (kNdcWindow[1] - kNdcWindow[0]);
    double sy = (vp.y_max - vp.y_min) / (kNdcWindow[3] - kNdcWindow[2]);
    double sz = 200 / (kNdcWindow[5] - kNdcWindow[4]);
    copy(g_v, UTL_GR_IDENTITY_MATRIX);
    g_v[0] = static_cast<float>(sx);
    g_v[5] = static_cast<float>(sy);
    g_v[10] = static_cast<float>(sz);
    g_v[12] = static_cast<float>(vp.x_min - sx * kNdcWindow[0]);
    g_v[13] = static_cast<float>(vp.y_min - sy * kNdcWindow[2]);
    g_v[14] = static_cast<float>(-100 - sz * kNdcWindow[4]);
    g_viewport_changed = 0;
  }
  return g_v;
}

// Truncation towards zero; values beyond the int range (far outside any
// screen) are held at its ends instead of being undefined.
int to_screen(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return static_cast<int>(v);
}

void ndc_to_screen(const double* ndc, int* screen) {
  double s[3];
  apply(viewport_matrix(), ndc, s);
  for (int i = 0; i < 3; ++i) screen[i] = to_screen(s[i]);
}

int inside(const double* p, bool test_z) {
  if (!(g_clip[0] <= p[0] && p[0] < g_clip[1])) return 0;
  if (!(g_clip[2] <= p[1] && p[1] < g_clip[3])) return 0;
  if (test_z && !(g_clip[4] <= p[2] && p[2] < g_clip[5])) return 0;
  return 1;
}

int outcode(const double* p, bool test_z) {
  int code = 0;
  if (p[1] > g_clip[3]) code |= 1;
  if (p[1] < g_clip[2]) code |= 2;
  if (p[0] > g_clip[1]) code |= 4;
  if (p[0] < g_clip[0]) code |= 8;
  if (test_z) {
    if (p[2] < g_clip[4]) code |= 16;
    if (p[2] > g_clip[5]) code |= 32;
  }
  return code;
}

// Cohen-Sutherland in NDC; a and b become the clipped endpoints (or as far as
// clipping got before a rejection).
int clip_ndc(const double* p1, const double* p2, double* a, double* b, int* both_out, bool test_z) {
  const float* e = effective();
  apply(e, p1, a);
  apply(e, p2, b);
  int ca = outcode(a, test_z), cb = outcode(b, test_z);
  if (both_out) *both_out = (ca != 0 && cb != 0) ? 1 : 0;
  // Each move puts an endpoint on a plane of the box; a sound box needs at most
  // three per endpoint. The bound only matters for inverted bounds (low > high),
  // where no point is inside and the moves would go on for ever.
  for (int moves = 0; ca | cb; ++moves) {
    if ((ca & cb) || moves >= 16) return 0;
    double* p = ca ? a : b;
    int code = ca ? ca : cb;
    int bit = code & -code;
    int axis = (bit == 1 || bit == 2) ? 1 : (bit == 4 || bit == 8) ? 0 : 2;
    double bound = bit == 1 ? g_clip[3] : bit == 2 ? g_clip[2] : bit == 4 ? g_clip[1]
                 : bit == 8 ? g_clip[0] : bit == 16 ? g_clip[4] : g_clip[5];
    double t = (bound - a[axis]) / (b[axis] - a[axis]);
    double q[3];
    for (int i = 0; i < 3; ++i) q[i] = a[i] + (b[i] - a[i]) * t;
    q[axis] = bound;
    p[0] = q[0], p[1] = q[1], p[2] = q[2];
    if (p == a)
      ca = outcode(a, test_z);
    else
      cb = outcode(b, test_z);
  }
  return 1;
}

// inverse(m) applied to (p, 1); false when m is singular.
bool apply_inverse(const float* m, const double* p, double* out) {
  float inv[16];
  if (!UTL_GR_INVERT_MATRIX(m, inv)) return false;
  apply(inv, p, out);
  return true;
}

}  // namespace
}  // namespace vx::gr

using namespace vx::gr;

float UTL_GR_IDENTITY_MATRIX[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
float UTL_GR_ROTTRANS_MATRIX[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
float UTL_GR_SCALE_MATRIX[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

int UTL_GR_INIT_STACKS(void) {
  g_top = 0;
  g_viewport_top = 0;
  copy(g_model[0], UTL_GR_IDENTITY_MATRIX);
  copy(g_proj[0], UTL_GR_IDENTITY_MATRIX);
  copy(g_eff[0], UTL_GR_IDENTITY_MATRIX);
  g_eff_valid = 1;
  g_viewport[0] = {0, 0, 1023, 719};
  g_viewport_changed = 1;
  return 1;
}

int UTL_GR_PUSH_MATRIX(void) {
  if (g_top == kDepth - 1) {
    printf(" stack is full, have to replace top ");
    copy(g_model[g_top], g_model[g_top - 1]);
    copy(g_proj[g_top], g_proj[g_top - 1]);
    copy(g_eff[g_top], g_eff[g_top - 1]);
    // Entry 98's E may predate its M and P; the valid flag spoke of entry 99.
    g_eff_valid = 0;
    return 1;
  }
  ++g_top;
  copy(g_model[g_top], g_model[g_top - 1]);
  copy(g_proj[g_top], g_proj[g_top - 1]);
  copy(g_eff[g_top], g_eff[g_top - 1]);
  return 1;
}

int UTL_GR_POP_MATRIX(void) {
  if (g_top == 0) {
    printf(" Only one entry, don't pop ");
    return 1;
  }
  --g_top;
  g_eff_valid = 0;
  return 1;
}

int UTL_GR_LOAD_MATRIX(const float* m) {
  copy(g_model[g_top], m);
  g_eff_valid = 0;
  return 1;
}

int UTL_GR_GET_MATRIX(float* out) {
  copy(out, g_model[g_top]);
  return 1;
}

int UTL_GR_GET_ORTHO(float* out) {
  copy(out, g_proj[g_top]);
  return 1;
}

int UTL_GR_GET_EFFECTIVE_VIEW(float* out) {
  copy(out, effective());
  return 1;
}

int UTL_GR_ORTHO(double left, double right, double bottom, double top, double near_plane, double far_plane,
                 int reset) {
  float* p = g_proj[g_top];
  copy(p, UTL_GR_IDENTITY_MATRIX);
  p[0] = static_cast<float>(2 / (right - left));
  p[5] = static_cast<float>(2 / (top - bottom));
  p[10] = static_cast<float>(-2 / (far_plane - near_plane));
  p[12] = static_cast<float>(-(right + left) / (right - left));
  p[13] = static_cast<float>(-(top + bottom) / (top - bottom));
  p[14] = static_cast<float>(-(far_plane + near_plane) / (far_plane - near_plane));
  p[15] = 1;
  if (reset == 1) copy(g_model[g_top], UTL_GR_IDENTITY_MATRIX);
  g_eff_valid = 0;
  return 1;
}

int UTL_GR_TRANSLATE(double tx, double ty, double tz) {
  float* m = g_model[g_top];
  m[12] = static_cast<float>(m[12] + tx);
  m[13] = static_cast<float>(m[13] + ty);
  m[14] = static_cast<float>(m[14] + tz);
  g_eff_valid = 0;
  return 1;
}

int UTL_GR_ROTATE(double angle, int axis) {
  double radians = angle * 3.141592654 / 180;
  float c = static_cast<float>(cos(radians)), s = static_cast<float>(sin(radians));
  float r[16];
  copy(r, UTL_GR_IDENTITY_MATRIX);
  switch (axis) {
    case 'X':
    case 'x': r[5] = c, r[6] = s, r[9] = -s, r[10] = c; break;
    case 'Y':
    case 'y': r[0] = c, r[2] = -s, r[8] = s, r[10] = c; break;
    case 'Z':
    case 'z': r[0] = c, r[1] = s, r[4] = -s, r[5] = c; break;
    default: printf("Invalid axis "); break;
  }
  multiply(g_model[g_top], r, g_model[g_top]);
  g_eff_valid = 0;
  return 1;
}

int UTL_GR_SCALE(double sx, double sy, double sz) {
  g_scale[0] = static_cast<float>(sx);
  g_scale[5] = static_cast<float>(sy);
  g_scale[10] = static_cast<float>(sz);
  multiply(g_model[g_top], g_scale, g_model[g_top]);
  g_eff_valid = 0;
  return 1;
}

int UTL_GR_MULT_MATRIX(const float* a) {
  multiply(a, g_model[g_top], g_model[g_top]);
  g_eff_valid = 0;
  return 1;
}

int UTL_GR_MULT_MATRIX_POST(const float* a) {
  multiply(g_model[g_top], a, g_model[g_top]);
  g_eff_valid = 0;
  return 1;
}

// Works on its own locals: the stacks, their top and the caller's pending error
// are left alone, so a full stack and an error set before the call survive.
int UTL_GR_COMPUTE_TENSOR_MATRIX(const double* p1, const double* p2, double angle, const double* translation,
                                 float* out) {
  double d[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  double length = sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  double u[3] = {0, 0, 0};
  if (length > 1e-6) {
    const double inverse = 1.0 / length;  // scaled as the 3D family's unit vector is
    for (int i = 0; i < 3; ++i) u[i] = d[i] * inverse;
  }
  double theta = angle / 180 * 3.14159265;
  double c = cos(theta), s = sin(theta);
  const double k[3][3] = {{0, -u[2], u[1]}, {u[2], 0, -u[0]}, {-u[1], u[0], 0}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      out[4 * i + j] = static_cast<float>((i == j ? c : 0.0) + (1 - c) * u[i] * u[j] + s * k[i][j]);
    out[4 * i + 3] = 0;
  }
  out[12] = static_cast<float>(translation[0]);
  out[13] = static_cast<float>(translation[1]);
  out[14] = static_cast<float>(translation[2]);
  out[15] = 1;
  g_eff_valid = 0;
  return 1;
}

int UTL_GR_PUSH_VIEWPORT(void) {
  if (g_viewport_top == kDepth - 1) {
    printf("  Stack is full ");
    g_viewport[g_viewport_top] = g_viewport[g_viewport_top - 1];
    g_viewport_changed = 1;  // the top entry did change
    return 1;
  }
  ++g_viewport_top;
  g_viewport[g_viewport_top] = g_viewport[g_viewport_top - 1];
  return 1;
}

int UTL_GR_POP_VIEWPORT(void) {
  if (g_viewport_top == 0) {
    printf(" Only one entry in stack, don't want to pop it");
    return 1;
  }
  --g_viewport_top;
  g_viewport_changed = 1;
  return 1;
}

int UTL_GR_LOAD_VIEWPORT(UtlGrViewport viewport) {
  g_viewport[g_viewport_top] = viewport;
  g_viewport_changed = 1;
  return 1;
}

int UTL_GR_GET_VIEWPORT(UtlGrViewport* out) {
  *out = g_viewport[g_viewport_top];
  return 1;
}

void UTL_GR_SET_XCLIP(double low, double high) { g_clip[0] = low, g_clip[1] = high; }
void UTL_GR_SET_YCLIP(double low, double high) { g_clip[2] = low, g_clip[3] = high; }
void UTL_GR_SET_ZCLIP(double low, double high) { g_clip[4] = low, g_clip[5] = high; }

int UTL_GR_ZCLIP_ONOFF(int flag) {
  g_zclip = flag;
  return flag;
}

int UTL_GR_NORMPOINT(const double* world, double* ndc_out) {
  apply(effective(), world, ndc_out);
  return inside(ndc_out, g_zclip != 0);
}

int UTL_GR_SCRPOINT(const double* world, int* screen_out) { return UTL_GR_SCRPOINT_Z(world, screen_out, 1); }

int UTL_GR_SCRPOINT_Z(const double* world, int* screen_out, int z_flag) {
  double ndc[3];
  apply(effective(), world, ndc);
  ndc_to_screen(ndc, screen_out);
  return inside(ndc, z_flag != 0);
}

int* UTL_GR_NDC_TO_SCREEN(const double* ndc, int* screen_out) {
  ndc_to_screen(ndc, screen_out);
  return screen_out;
}

int UTL_GR_NDC(const int* screen, double* ndc_out, float* effective_out) {
  double s[3] = {static_cast<double>(screen[0]), static_cast<double>(screen[1]), static_cast<double>(screen[2])};
  double ndc[3];
  if (!apply_inverse(viewport_matrix(), s, ndc)) return 0;
  copy(effective_out, effective());
  ndc_out[0] = ndc[0], ndc_out[1] = ndc[1], ndc_out[2] = ndc[2];
  return inside(ndc, g_zclip != 0);
}

int UTL_GR_SCREEN_TO_WORLD(const int* screen, double* world_out) {
  double s[3] = {static_cast<double>(screen[0]), static_cast<double>(screen[1]), static_cast<double>(screen[2])};
  double ndc[3], world[3];
  if (!apply_inverse(viewport_matrix(), s, ndc) || !apply_inverse(effective(), ndc, world)) return 0;
  world_out[0] = world[0], world_out[1] = world[1], world_out[2] = world[2];
  return inside(ndc, g_zclip != 0);
}

int UTL_GR_NDC_TO_WORLD(const double* ndc, double* world_out) {
  return apply_inverse(effective(), ndc, world_out) ? 1 : 0;
}

int UTL_GR_WORLDPT(const double* point, double* world_out) {
  return apply_inverse(g_model[g_top], point, world_out) ? 1 : 0;
}

int UTL_GR_CLIP(const double* p1, const double* p2, int* s1_out, int* s2_out, int* both_out_out) {
  return UTL_GR_CLIP_Z(p1, p2, s1_out, s2_out, both_out_out, 1);
}

int UTL_GR_CLIP_Z(const double* p1, const double* p2, int* s1_out, int* s2_out, int* both_out_out, int z_flag) {
  double a[3], b[3];
  int visible = clip_ndc(p1, p2, a, b, both_out_out, z_flag != 0);
  ndc_to_screen(a, s1_out);
  ndc_to_screen(b, s2_out);
  return visible;
}

int UTL_GR_CLIP_NORM(const double* p1, const double* p2, double* n1_out, double* n2_out, int* both_out_out) {
  double a[3], b[3];
  int visible = clip_ndc(p1, p2, a, b, both_out_out, g_zclip != 0);
  for (int i = 0; i < 3; ++i) n1_out[i] = a[i], n2_out[i] = b[i];
  return visible;
}

namespace vx::gr {
namespace {

// Crout's method with implicit partial pivoting (scaled by each row's largest
// element, a later row winning ties); products and sums in double, the factors
// stored as floats. false for a row of zeros.
bool decompose(const float* a, float* lu, int* index, double* parity_out) {
  copy(lu, a);
  double scale[4];
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    double big = 0;
    #pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      double v = fabs(lu[4 * i + j]);
      if (v > big) big = v;
    }
    if (big == 0) {
      printf("Singular matrix in routine LUDCMP\n");
      return false;
    }
    scale[i] = 1 / big;
  }
  double parity = 1;
  #pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    #pragma GCC unroll 4
    for (int i = 0; i < j; ++i) {
      double sum = lu[4 * i + j];
      #pragma GCC unroll 4
      for (int k = 0; k < i; ++k) sum -= static_cast<double>(lu[4 * i + k]) * lu[4 * k + j];
      lu[4 * i + j] = static_cast<float>(sum);
    }
    double big = 0;
    int pivot = j;
    #pragma GCC unroll 4
    for (int i = j; i < 4; ++i) {
      double sum = lu[4 * i + j];
      #pragma GCC unroll 4
      for (int k = 0; k < j; ++k) sum -= static_cast<double>(lu[4 * i + k]) * lu[4 * k + j];
      lu[4 * i + j] = static_cast<float>(sum);
      double weight = scale[i] * fabs(sum);
      if (weight >= big) {
        big = weight;
        pivot = i;
      }
    }
    if (pivot != j) {
      #pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) {
        float t = lu[4 * pivot + k];
        lu[4 * pivot + k] = lu[4 * j + k];
        lu[4 * j + k] = t;
      }
      parity = -parity;
      scale[pivot] = scale[j];
    }
    index[j] = pivot;
    if (lu[4 * j + j] == 0) lu[4 * j + j] = 1e-20f;
    if (j != 3) {
      double inverse = 1.0 / lu[4 * j + j];
      #pragma GCC unroll 4
      for (int i = j + 1; i < 4; ++i) lu[4 * i + j] = static_cast<float>(lu[4 * i + j] * inverse);
    }
  }
  *parity_out = parity;
  return true;
}

// Forward substitution with the unit lower factor, then back substitution
// with the upper one, in double, for `columns` right-hand sides side by side
// (b[4 * row + column]); the row order is applied first. Leading zeros of a
// right-hand side are skipped, as they contribute nothing.
template <int Columns>
void solve(const float* lu, const int* index, double* b) {
  int first[Columns];
  #pragma GCC unroll 4
  for (int c = 0; c < Columns; ++c) first[c] = -1;
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const int ip = index[i];
    #pragma GCC unroll 4
    for (int c = 0; c < Columns; ++c) {
      double sum = b[Columns * ip + c];
      b[Columns * ip + c] = b[Columns * i + c];
      if (first[c] >= 0)
        #pragma GCC unroll 4
        for (int j = first[c]; j < i; ++j) sum -= lu[4 * i + j] * b[Columns * j + c];
      else if (sum != 0)
        first[c] = i;
      b[Columns * i + c] = sum;
    }
  }
  #pragma GCC unroll 4
  for (int i = 3; i >= 0; --i)
    #pragma GCC unroll 4
    for (int c = 0; c < Columns; ++c) {
      double sum = b[Columns * i + c];
      #pragma GCC unroll 4
      for (int j = i + 1; j < 4; ++j) sum -= lu[4 * i + j] * b[Columns * j + c];
      b[Columns * i + c] = sum / lu[4 * i + i];
    }
}

}  // namespace
}  // namespace vx::gr

int UTL_GR_LUDCMP(const float* a, float* lu_out, int* index_out, double* parity_out) {
  float lu[16];
  int index[4];
  double parity;
  if (!decompose(a, lu, index, &parity)) {
    // The factors start as a copy of a, which is what a failed decomposition
    // leaves behind; the indices and the parity are not reached.
    std::memmove(lu_out, a, sizeof(float) * 16);
    return 0;
  }
  copy(lu_out, lu);
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) index_out[i] = index[i];
  *parity_out = parity;
  return 1;
}

int UTL_GR_LUBKSB(const float* lu, const int* index, double* b) {
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i)
    if (index[i] < 0 || index[i] > 3) return 0;
  solve<1>(lu, index, b);
  return 1;
}

// The four unit vectors solved side by side. The row exchanges touch only
// rows not yet eliminated, so they can all go first; and a right-hand side's
// leading zeros, which the general solver skips, subtract only zero products
// from +0, so running over them changes nothing for finite factors. What is
// left is the same operations on all four columns at once.
int UTL_GR_INVERT_MATRIX(const float* a, float* out) {
  float lu[16];
  int index[4];
  double parity;
  if (!decompose(a, lu, index, &parity)) return 0;
  double b[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
      double t = b[index[i]][c];
      b[index[i]][c] = b[i][c];
      b[i][c] = t;
    }
  #pragma GCC unroll 4
  for (int i = 1; i < 4; ++i)
    #pragma GCC unroll 4
    for (int j = 0; j < i; ++j) {
      const double l = lu[4 * i + j];
      #pragma GCC unroll 4
      for (int c = 0; c < 4; ++c) b[i][c] -= l * b[j][c];
    }
  #pragma GCC unroll 4
  for (int i = 3; i >= 0; --i) {
    #pragma GCC unroll 4
    for (int j = i + 1; j < 4; ++j) {
      const double u = lu[4 * i + j];
      #pragma GCC unroll 4
      for (int c = 0; c < 4; ++c) b[i][c] -= u * b[j][c];
    }
    const double d = lu[4 * i + i];
    #pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) b[i][c] /= d;
  }
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i)
    #pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) out[4 * i + c] = static_cast<float>(b[i][c]);
  return 1;
}

int print_mat(const float* m) {
  for (int i = 0; i < 4; ++i) printf("%9.4f%9.4f%9.4f%9.4f\n", m[4 * i], m[4 * i + 1], m[4 * i + 2], m[4 * i + 3]);
  printf("\n");
  return 1;
}
