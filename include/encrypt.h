/* encrypt.h - small reversible and one-way transformations of short texts:
 * printable tokens made with DES, two 8-digit hexadecimal digests, a six-bit
 * text form of 32-bit words, a weekly time anchor, repeating-key XOR and a
 * printable stream scrambler.
 *
 * These exist so that tokens, digests and scrambled lines stored by earlier
 * programs keep reading back. DES with a key made from one 32-bit integer, the
 * digests and the scrambler are NOT protection for secrets: anyone with the
 * library can reverse a token, and the key space is tiny.
 *
 * DES follows the standard (permutations, key schedule, S-boxes). Blocks and
 * keys are handed over as two 32-bit words (first, second): DES bit 1 is the
 * least significant bit of the second word, DES bit 32 its most significant,
 * DES bit 33 the least significant bit of the first word and DES bit 64 its
 * most significant (DES bit 1 is the most significant bit of the first byte of
 * a standard block).
 *
 * Six-bit form of a word w: six characters '0' + v, the values v being bits
 * 31..30, 29..24, 23..18, 17..12, 11..6 and 5..0 of w (characters '0'..'o').
 *
 * Memory is allocated under the source name "encrypt". Allocation failures
 * return null with the allocator's UTL/MEM/FATAL/NO_MEMORY entry, traced by the
 * routine's own name. The static areas (six-bit text, scrambler output) are
 * process-wide: one thread at a time. */
#ifndef ENCRYPT_H
#define ENCRYPT_H

#include <stdint.h>
#include "vx_api.h"

VX_BEGIN_DECLS

/* Scrambler state: the generator state and the modulus of the key stream
 * (state mod modulus; above 0, at most 128 keeps 7-bit text printable). Every
 * call that uses a state advances it. */
typedef struct UtlRandcryptInfo {
  uint32_t state;
  uint32_t modulus;
} UtlRandcryptInfo;

/* A new string of 12 characters per 8-byte group of text (a last short group is
 * padded with zero bytes): each group's two words (bytes taken as signed values,
 * most significant first) encrypted with DES under the key (n, -n) and written
 * in the six-bit form. A null text counts as empty (result ""). The caller frees
 * the result with UTL_DMEM_FREE. Null on allocation failure. */
VX_API char *UTL_ENCRYPT_TOKEN_TO_BASE64(const char *text, int n);
/* The reverse of UTL_ENCRYPT_TOKEN_TO_BASE64 with the same n: a new block of 8
 * bytes per whole 12-character group of text (characters past the last whole
 * group are ignored) plus a terminating zero byte, so a token of a text reads as
 * that text. Every token decodes; one made with another n gives other bytes. A
 * null text counts as empty. The caller frees the result with UTL_DMEM_FREE.
 * Null on allocation failure. */
VX_API char *UTL_ENCRYPT_BASE64_TO_TOKEN(const char *text, int n);
/* The DES digest of text under n, written to out as 8 characters of
 * "0123456789ABCDEF", least significant digit first, and a terminator (9 bytes).
 * Always 1. */
VX_API int UTL_ENCRYPT_DES_BY_INT(const char *text, int n, char *out);
/* A quicker digest without DES, written to out like UTL_ENCRYPT_DES_BY_INT's;
 * n = 0 always gives "00000000". Always 1. */
VX_API int UTL_ENCRYPT_FAST(const char *text, int n, char *out);
/* The six-bit form of word in a static 7-byte area (six characters and a
 * terminator), valid until the next call. */
VX_API char *UTL_ENCRYPT_LONG_TO_BASE64(int32_t word);
/* The word whose six-bit form text is: up to its first six characters are read,
 * value = value x 64 + (character - '0') in 32-bit arithmetic; 0 for an empty or
 * null text. */
VX_API int32_t UTL_ENCRYPT_BASE64_TO_LONG(const char *text);
/* Stores through anchor (unless null) the time of the most recent Sunday 06:00
 * local time at or before now (a Sunday before 06:00 gives the Sunday a week
 * earlier) and returns a week number in seconds that is the same for every call
 * between one Sunday 06:00 and the next: 31536000 x (year - 1970) + 86400 x
 * (day of the year, from 0) + 21600 of that Sunday. */
VX_API int64_t UTL_ENCRYPT_TIME_6AM_SUNDAY(int64_t *anchor);
/* data[i] ^= key[i mod key_length] for i = 0 .. length - 1; applying it twice
 * restores the data. Does nothing when length or key_length is below 1. */
VX_API void UTL_ENCRYPT_DATA(char *data, const char *key, int length, int key_length);

/* A new scrambler state (seed, modulus), freed with
 * UTL_RANDCRYPT_FREE_INFO_BLOCK. Null on allocation failure (NO_MEMORY), and
 * null without an error entry for a modulus of 0, which gives no key values. */
VX_API UtlRandcryptInfo *UTL_RANDCRYPT_INIT_INFO_BLOCK(uint32_t seed, uint32_t modulus);
/* Frees a state (null is accepted). Always 1. */
VX_API int UTL_RANDCRYPT_FREE_INFO_BLOCK(UtlRandcryptInfo *info);
/* Scrambles the first length bytes of text (the text is read up to its
 * terminator, the rest counts as zero bytes): each byte c becomes
 * (c XOR k) + 32 modulo 256, k the next key value of info. The result lives in
 * the shared scrambler area (terminated after length bytes) until the next
 * scrambler call. Null when the area cannot be allocated (NO_MEMORY), and null
 * without an error entry for a null info or one whose modulus is 0. */
VX_API char *UTL_RANDCRYPT_ENCRYPT(const char *text, int length, UtlRandcryptInfo *info);
/* The reverse of UTL_RANDCRYPT_ENCRYPT from an equal state: each byte c becomes
 * (c - 32) XOR k modulo 256, except that control characters (1 to 31) are kept
 * and use no key value, so line ends and tabs added to scrambled text pass
 * through. Round trips are exact for 7-bit text with a modulus of at most 128.
 * Result and failures as for UTL_RANDCRYPT_ENCRYPT. */
VX_API char *UTL_RANDCRYPT_DECRYPT(const char *text, int length, UtlRandcryptInfo *info);
/* UTL_RANDCRYPT_ENCRYPT with a fresh state from the fixed line seed and line
 * modulus (128). Null when the area or the state cannot be allocated. */
VX_API char *UTL_RANDCRYPT_ENCRYPT_LINE(const char *text, int length);
/* The reverse of UTL_RANDCRYPT_ENCRYPT_LINE. */
VX_API char *UTL_RANDCRYPT_DECRYPT_LINE(const char *text, int length);

VX_END_DECLS

#endif
