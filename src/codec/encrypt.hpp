// Internal entry points of the cipher family: the DES block routine in the
// library's two-word bit numbering, and the week anchor for a given time. The
// exported functions are built on these; tests and benchmarks call them to
// check DES against the standard's vectors and the week anchor at chosen times.
#pragma once

#include <cstdint>

namespace vx::codec {

// The 16 round keys of one DES key, arranged for the round function below.
struct DesKeySchedule {
  uint32_t round[16][2];
};

// Computes the round keys of the key (first word, second word).
void des_key_schedule(uint32_t key_first, uint32_t key_second, DesKeySchedule* schedule);

// Encrypts (or, with decrypt, decrypts) the block (*first, *second) in place.
void des_block(const DesKeySchedule& schedule, bool decrypt, uint32_t* first, uint32_t* second);

// The week anchor of UTL_ENCRYPT_TIME_6AM_SUNDAY for the time now (seconds since
// the epoch), in the current local time zone.
int64_t week_anchor(int64_t now, int64_t* anchor);

}  // namespace vx::codec
