/* utl_poly.h - polygons with which a molecule display draws atoms and bonds.
 *
 * Spheres come as recursively subdivided triangles (UTL_POLY_SPHERE3), as one
 * triangle mesh per hemisphere (UTL_POLY_HEMISPHERE_MESH, UTL_POLY_SPHERE_MESH)
 * or as a wire frame of circles (UTL_POLY_SPHERE_LINE); their vertices go to
 * the host's callbacks, which are kept for the duration of the call only. Bonds
 * come as cylinders (triangle strips) and caps (separate triangles), returned as
 * strip records the caller frees with UTL_DMEM_FREE.
 *
 * Sphere meshes of quality n are built on a unit hemisphere with its pole on +y:
 * m = n + 1 rings from the equator up, ring j holding 4(m - j) points starting
 * on +z and running towards +x, then the pole; 2m(m + 1) + 1 points in all.
 * A triangle mesh forms a triangle from each new vertex and the two before it;
 * the swap callback asks the host to exchange those two.
 *
 * Errors: a point array that cannot be allocated (also for a quality below 0 or
 * too large to size in 32 bits) leaves NO_MEMORY plus the operation's trace and
 * the result 0; fewer than 3 cylinder sides report TOOLS/UTL/WARNING
 * "TOO FEW CYLINDER SIDES". Process-wide state; one thread at a time. */
#ifndef UTL_POLY_H
#define UTL_POLY_H

#include <stdint.h>

#include "vx_api.h"

VX_BEGIN_DECLS

/* Receives count (always 3) and 3 vertices of 3 doubles (9 doubles). */
typedef void (*UtlPolyTriangleFn)(int32_t count, double *vertices);
typedef void (*UtlPolyVertexFn)(double x, double y, double z);
/* Swap of the two most recent mesh vertices; the break between two
 * hemispheres; the end of a polyline. */
typedef void (*UtlPolyEventFn)(void);

/* A vertex array: count vertices of 6 floats (x, y, z, nx, ny, nz), stored in
 * the same block right after the record. */
typedef struct UtlPolyStrip {
  int32_t count;
  float *vertices;
} UtlPolyStrip;

/* Calls triangle_callback with the 8 * 4^level triangles of a sphere of the
 * radius about the origin: each subdivided octant triangle and its seven
 * mirror images (mirrors with an odd number of sign changes have the opposite
 * winding). A negative level is taken as 0. Returns 1. */
VX_API int UTL_POLY_SPHERE3(int32_t level, double radius, UtlPolyTriangleFn triangle_callback);
/* 2n^2 + 2n + 1: the points of a hemisphere of quality n - 1. */
VX_API int UTL_POLY_HEMISPHERE_NPOINTS(int n);
/* 4n^2 + 8n + 6: the vertex calls of one hemisphere mesh of quality n. */
VX_API int UTL_POLY_HEMISPHERE_MPOINTS(int n);
/* 2 (4n^2 + 8n + 6): the same for a whole sphere. */
VX_API int UTL_POLY_SPHERE_MPOINTS(int n);
/* Emits the unit hemisphere of quality n as one triangle mesh. Returns its
 * point count 2(n + 1)(n + 2) + 1, or 0 (trace "UTL_POLY_HEMISPHERE_MESH"). */
VX_API int UTL_POLY_HEMISPHERE_MESH(int n, UtlPolyVertexFn vertex_callback, UtlPolyEventFn swap_callback);
/* Both hemispheres (the lower one with y negated), between_callback called once
 * between them. Returns the points per hemisphere, or 0 (trace
 * "UTL_POLY_SPHERE_MESH"). */
VX_API int UTL_POLY_SPHERE_MESH(int n, UtlPolyVertexFn vertex_callback, UtlPolyEventFn swap_callback,
                                UtlPolyEventFn between_callback);
/* A wire unit sphere: four passes, each of every ring closed on its first point
 * and one meridian, each polyline followed by end_callback. Returns the points
 * per hemisphere, or 0 (trace "UTL_POLY_SPHERE_LINE"). */
VX_API int UTL_POLY_SPHERE_LINE(int n, UtlPolyVertexFn vertex_callback, UtlPolyEventFn end_callback);
/* A cylinder of the radius from p1 to p2 as a triangle strip of 2 sides + 2
 * vertices, the caller's to free; sides above 14 print a notice and use 14.
 * Null with TOO FEW CYLINDER SIDES (below 3) or NO_MEMORY, and the trace
 * "UTL_POLY_CYLINDER_TSTRIP". p1 = p2 gives a flat ring about the z axis. */
VX_API UtlPolyStrip *UTL_POLY_CYLINDER_TSTRIP(int sides, float radius, const float *p1, const float *p2);
/* A cap of 3 sides vertices (sides triangles: apex, ring point i, ring point
 * i + 1) closing that cylinder: on p2 pointing outwards for direction > 0, else
 * on p1 pointing away. cap_height outside [-1, 1] prints a notice and uses 0 (a
 * flat disc, whose apex normal is (0, 0, 0)). Errors as above, trace
 * "UTL_POLY_CYLINDER_CAP_TSTRIP". */
VX_API UtlPolyStrip *UTL_POLY_CYLINDER_CAP_TSTRIP(int sides, float radius, const float *p1, const float *p2,
                                                  float cap_height, int direction);

VX_END_DECLS

#endif
