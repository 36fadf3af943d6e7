// Internal hooks of the FFT family, for the library's own tests.
#pragma once

namespace vx::geom {

// Chooses the vector code of the transforms: 1 for SSE2 (two-lane double
// butterflies), 2 for AVX2, 3 for AVX-512, each only where the processor and
// the operating system have it; any other level leaves the choice alone.
// Returns the level in use before (0 where only the plain code exists). Every
// level gives the same results bit for bit; the hook lets one machine check
// each path.
int set_fft_level(int level);

}  // namespace vx::geom
