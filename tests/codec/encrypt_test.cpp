/*
 * Checks DES, the text tokens and digests built on it, a six-bit number form, a weekly time
 * anchor, a repeating-key XOR and a stateful scrambler. Expected values come from published
 * vectors, from worked constants, from OpenSSL when the build has it, and from small reference
 * routines that rebuild a result bit by bit or byte by byte. DES cases travel as hex text, are
 * turned into the library's pair of words, run through a key schedule and block call, and are
 * turned back for comparison. Tokens are heap strings that the tests free, while scrambler results
 * lie in one shared area that the next call overwrites, so most are copied at once. The week tests
 * set the process time zone before they convert or compare times.
 */
#include "encrypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <sys/stat.h>

#include "alloc_failure.hpp"
#include "codec/encrypt.hpp"
#include "utl_error.h"
#include "utl_mem.h"

#if VXBASE_HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/provider.h>
#endif

namespace {

using vx::codec::des_block;
using vx::codec::des_key_schedule;
using vx::codec::DesKeySchedule;

// ---- the two bit numberings, written bit by bit from their definitions ----

// Standard order: DES bit p (1..64) is bit 7 - (p - 1) % 8 of byte (p - 1) / 8.
// Word order: DES bit p is bit p - 1 of the second word for p <= 32, bit p - 33
// of the first word otherwise.
void BytesToWords(const uint8_t bytes[8], uint32_t* first, uint32_t* second) {
  *first = *second = 0;
  // Bits 1 to 32 come from bytes 0 to 3 and land in the second word, bits 33 to 64 from bytes 4 to
  // 7 in the first. For p = 33 the source is the top bit of byte 4 and the target is bit 0 of the
  // first word.
  for (int p = 1; p <= 64; ++p) {
    if (!((bytes[(p - 1) / 8] >> (7 - (p - 1) % 8)) & 1)) continue;
    if (p <= 32) *second |= uint32_t{1} << (p - 1);
    else *first |= uint32_t{1} << (p - 33);
  }
}

// Inverse of BytesToWords. The bytes are cleared first because the loop merely ORs in the set
// bits, and callers pass uninitialised arrays.
void WordsToBytes(uint32_t first, uint32_t second, uint8_t bytes[8]) {
  std::memset(bytes, 0, 8);
  for (int p = 1; p <= 64; ++p) {
    const bool bit = p <= 32 ? (second >> (p - 1)) & 1 : (first >> (p - 33)) & 1;
    if (bit) bytes[(p - 1) / 8] |= static_cast<uint8_t>(1 << (7 - (p - 1) % 8));
  }
}

// Moves bit i to bit 31 - i, so 1 becomes 0x80000000. It lets the numbering test state the word
// layout a second way, without the loop over p.
uint32_t Reverse32(uint32_t x) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((x >> i) & 1) << (31 - i);
  return r;
}

// Needs at least 16 hex digits at hex. The two-character copy makes strtoul stop after one byte;
// given the bare pointer it would read on through the following digits.
void ParseHex(const char* hex, uint8_t bytes[8]) {
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(std::strtoul(std::string(hex + 2 * i, 2).c_str(), nullptr, 16));
}

std::string Hex(const uint8_t bytes[8]) {
  // Sixteen digits and a terminator. Each snprintf writes two digits and a zero, and the next one
  // overwrites that zero, so the last call leaves the text terminated.
  char text[17];
  for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02X", bytes[i]);
  return text;
}

// DES of a standard-order block under a standard-order key, through the
// library's word numbering.
std::string Des(const uint8_t key[8], const uint8_t block[8], bool decrypt) {
  uint32_t kf, ks, bf, bs;
  BytesToWords(key, &kf, &ks);
  BytesToWords(block, &bf, &bs);
  DesKeySchedule schedule;
  des_key_schedule(kf, ks, &schedule);
  // The block words are changed in place, so bf and bs hold the result from here on.
  des_block(schedule, decrypt, &bf, &bs);
  uint8_t out[8];
  WordsToBytes(bf, bs, out);
  return Hex(out);
}

// The result is upper-case hex, so text compared with it must be upper case too; the input may be
// in either case because strtoul takes both.
std::string Des(const char* key_hex, const char* block_hex, bool decrypt = false) {
  uint8_t key[8], block[8];
  ParseHex(key_hex, key);
  ParseHex(block_hex, block);
  return Des(key, block, decrypt);
}

// ---- published DES test vectors (NBS Special Publication 500-20) ----

struct Vector {
  // Sixteen hex digits in each field. plain and cipher are both compared with the output of Hex,
  // one after decrypting and the other after encrypting, so they must be written in upper case.
  const char* key;
  const char* plain;
  const char* cipher;
};

// Key 0101010101010101; plaintext i has only DES bit i + 1 set.
constexpr const char* kVariablePlaintext[] = {
    "95F8A5E5DD31D900", "DD7F121CA5015619", "2E8653104F3834EA", "4BD388FF6CD81D4F",
    "20B9E767B2FB1456", "55579380D77138EF", "6CC5DEFAAF04512F", "0D9F279BA5D87260",
    "D9031B0271BD5A0A", "424250B37C3DD951", "B8061B7ECD9A21E5", "F15D0F286B65BD28",
    "ADD0CC8D6E5DEBA1", "E6D5F82752AD63D1", "ECBFE3BD3F591A5E", "F356834379D165CD",
    "2B9F982F20037FA9", "889DE068A16F0BE6", "E19E275D846A1298", "329A8ED523D71AEC",
    "E7FCE22557D23C97", "12A9F5817FF2D65D", "A484C3AD38DC9C19", "FBE00A8A1EF8AD72",
    "750D079407521363", "64FEED9C724C2FAF", "F02B263B328E2B60", "9D64555A9A10B852",
    "D106FF0BED5255D7", "E1652C6B138C64A5", "E428581186EC8F46", "AEB5F5EDE22D1A36",
    "E943D7568AEC0C5C", "DF98C8276F54B04B", "B160E4680F6C696F", "FA0752B07D9C4AB8",
    "CA3A2B036DBC8502", "5E0905517BB59BCF", "814EEB3B91D90726", "4D49DB1532919C9F",
    "25EB5FC3F8CF0621", "AB6A20C0620D1C6F", "79E90DBC98F92CCA", "866ECEDD8072BB0E",
    "8B54536F2F3E64A8", "EA51D3975595B86B", "CAFFC6AC4542DE31", "8DD45A2DDF90796C",
    "1029D55E880EC2D0", "5D86CB23639DBEA9", "1D1CA853AE7C0C5F", "CE332329248F3228",
    "8405D1ABE24FB942", "E643D78090CA4207", "48221B9937748A23", "DD7C0BBD61FAFD54",
    "2FBC291A570DB5C4", "E07C30D7E4E26E12", "0953E2258E8E90A1", "5B711BC4CEEBF2EE",
    "CC083F1E6D9E85F6", "D2FD8867D50D2DFE", "06E7EA22CE92708F", "166B40B44ABA4BD6",
};
// Plaintext 0; key i has only the i-th of its 56 key bits set (odd parity:
// every other byte is 01).
constexpr const char* kVariableKey[] = {
    "95A8D72813DAA94D", "0EEC1487DD8C26D5", "7AD16FFB79C45926", "D3746294CA6A6CF3",
    "809F5F873C1FD761", "C02FAFFEC989D1FC", "4615AA1D33E72F10", "2055123350C00858",
    "DF3B99D6577397C8", "31FE17369B5288C9", "DFDD3CC64DAE1642", "178C83CE2B399D94",
    "50F636324A9B7F80", "A8468EE3BC18F06D", "A2DC9E92FD3CDE92", "CAC09F797D031287",
    "90BA680B22AEB525", "CE7A24F350E280B6", "882BFF0AA01A0B87", "25610288924511C2",
    "C71516C29C75D170", "5199C29A52C9F059", "C22F0A294A71F29F", "EE371483714C02EA",
    "A81FBD448F9E522F", "4F644C92E192DFED", "1AFA9A66A6DF92AE", "B3C1CC715CB879D8",
    "19D032E64AB0BD8B", "3CFAA7A7DC8720DC", "B7265F7F447AC6F3", "9DB73B3C0D163F54",
    "8181B65BABF4A975", "93C9B64042EAA240", "5570530829705592", "8638809E878787A0",
    "41B9A79AF79AC208", "7A9BE42F2009A892", "29038D56BA6D2745", "5495C6ABF1E5DF51",
    "AE13DBD561488933", "024D1FFA8904E389", "D1399712F99BF02E", "14C1D7C1CFFEC79E",
    "1DE5279DAE3BED6F", "E941A33F85501303", "DA99DBBC9A03F379", "B7FC92F91D8E92E9",
    "AE8E5CAA3CA04E85", "9CC62DF43B6EED74", "D863DBB5C59A91A0", "A1AB2190545B91D7",
    "0875041E64C570F7", "5A594528BEBEF1CC", "FCDB3291DE21F0C0", "869EFD7F9F265A09",
};
// The plaintext is zero throughout, so the results differ through the key alone.
constexpr Vector kPermutation[] = {
    {"1046913489980131", "0000000000000000", "88D55E54F54C97B4"},
    {"1007103489988020", "0000000000000000", "0C0CC00C83EA48FD"},
    {"10071034C8980120", "0000000000000000", "83BC8EF3A6570183"},
    {"1046103489988020", "0000000000000000", "DF725DCAD94EA2E9"},
    {"1086911519190101", "0000000000000000", "E652B53B550BE8B0"},
    {"1086911519580101", "0000000000000000", "AF527120C485CBB0"},
    {"5107B01519580101", "0000000000000000", "0F04CE393DB926D5"},
    {"1007B01519190101", "0000000000000000", "C9F00FFC74079067"},
    {"3107915498080101", "0000000000000000", "7CFD82A593252B4E"},
    {"3107919498080101", "0000000000000000", "CB49A2F9E91363E3"},
    {"10079115B9080140", "0000000000000000", "00B588BE70D23F56"},
    {"3107911598080140", "0000000000000000", "406A9A6AB43399AE"},
    {"1007D01589980101", "0000000000000000", "6CB773611DCA9ADA"},
    {"9107911589980101", "0000000000000000", "67FD21C17DBB5D70"},
    {"9107D01589190101", "0000000000000000", "9592CB4110430787"},
    {"1007D01598980120", "0000000000000000", "A6B7FF68A318DDD3"},
    {"1007940498190101", "0000000000000000", "4D102196C914CA16"},
    {"0107910491190401", "0000000000000000", "2DFA9F4573594965"},
    {"0107910491190101", "0000000000000000", "B46604816C0E0774"},
    {"0107940491190401", "0000000000000000", "6E7E6221A4F34E87"},
    {"19079210981A0101", "0000000000000000", "AA85E74643233199"},
    {"1007911998190801", "0000000000000000", "2E5A19DB4D1962D6"},
    {"10079119981A0801", "0000000000000000", "23A866A809D30894"},
    {"1007921098190101", "0000000000000000", "D812D961F017D320"},
    {"100791159819010B", "0000000000000000", "055605816E58608F"},
    {"1004801598190101", "0000000000000000", "ABD88E8B1B7716F1"},
    {"1004801598190102", "0000000000000000", "537AC95BE69DA1E1"},
    {"1004801598190108", "0000000000000000", "AED0F6AE3C25CDD8"},
    {"1002911598100104", "0000000000000000", "B3E35A5EE53E7B8D"},
    {"1002911598190104", "0000000000000000", "61C79C71921A2EF8"},
    {"1002911598100201", "0000000000000000", "E2F5728F0995013C"},
    {"1002911698100101", "0000000000000000", "1AEAC39A61F0A464"},
};
constexpr Vector kSubstitution[] = {
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    {"07A1133E4A0B2686", "0248D43806F67172", "868EBB51CAB4599A"},
    {"3849674C2602319E", "51454B582DDF440A", "7178876E01F19B2A"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "AF37FB421F8C4095"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "86A560F10EC6D85B"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "0CD3DA020021DC09"},
    {"43297FAD38E373FE", "762514B829BF486A", "EA676B2CB7DB2B7A"},
    {"07A7137045DA2A16", "3BDD119049372802", "DFD64A815CAF1A0F"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "5C513C9C4886C088"},
    {"37D06BB516CB7546", "164D5E404F275232", "0A2AEEAE3FF4AB77"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "EF1BF03E5DFA575A"},
    {"584023641ABA6176", "004BD6EF09176062", "88BF0DB6D70DEE56"},
    {"025816164629B007", "480D39006EE762F2", "A1F9915541020B56"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "6FBF1CAFCFFD0556"},
    {"4FB05E1515AB73A7", "072D43A077075292", "2F22E49BAB7CA1AC"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "5A6B612CC26CCE4A"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "5F4C038ED12B2E41"},
    {"1C587F1C13924FEF", "305532286D6F295A", "63FAC0D034D9F793"},
};

// Counts from 0 at the top bit of byte 0: bit 9 is in byte 1 as 0x80 >> 1, which gives
// 0040000000000000.
std::string UnitBlock(int bit) {  // only DES bit bit + 1 set
  uint8_t b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  b[bit / 8] = static_cast<uint8_t>(0x80 >> (bit % 8));
  return Hex(b);
}

// Each byte carries seven key bits above its parity bit, hence the division by 7; the shift is at
// most 6 and so cannot reach bit 0. The chosen byte is assigned, not ORed, so it loses its 01 and
// keeps odd parity. For i = 7 the key is 0180010101010101.
std::string UnitKey(int i) {  // the i-th of the 56 key bits (parity bits skipped)
  uint8_t b[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  b[i / 7] = static_cast<uint8_t>(0x80 >> (i % 7));
  return Hex(b);
}

// Runs the vector in both directions. The checks are not fatal, so one wrong entry does not hide
// the ones after it, and the message names the input that failed.
void CheckVector(const std::string& key, const std::string& plain, const std::string& cipher) {
  EXPECT_EQ(Des(key.c_str(), plain.c_str()), cipher) << "key " << key << " plaintext " << plain;
  EXPECT_EQ(Des(key.c_str(), cipher.c_str(), true), plain) << "key " << key << " ciphertext " << cipher;
}

// ---- references for the text forms, from their definitions ----

uint32_t SignedWord(const unsigned char* b) {
  // Joins four bytes, first one highest, each counted as a signed value. {0x01, 0x80, 0, 0} starts
  // as 256 - 128 = 128 and ends as 0x00800000, not 0x01800000. The sum needs 64 bits: four bytes
  // of 0x80 give -2155905152, which is below the 32-bit range. The final cast keeps the value
  // modulo 2^32.
  int64_t w = 0;
  for (int i = 0; i < 4; ++i) w = w * 256 + static_cast<signed char>(b[i]);
  return static_cast<uint32_t>(w);
}

// Six characters for 32 bits: the top two bits first, then five groups of six from high to low.
// Digits run from '0' to '0' + 63, which is 'o', so the first character is at most '3'. The value
// 383 = 5 * 64 + 63 gives 00005o.
std::string SixBit(uint32_t w) {
  std::string s;
  s += static_cast<char>('0' + (w >> 30));
  for (int shift = 24; shift >= 0; shift -= 6) s += static_cast<char>('0' + ((w >> shift) & 63));
  return s;
}

// The lowest four bits come first, the reverse of ordinary hex notation: 0xBF gives FB000000.
std::string HexDigest(uint32_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s += "0123456789ABCDEF"[(v >> (4 * i)) & 15];
  return s;
}

// Encrypts the two words in place under a schedule built for this call. The return value repeats
// the new first word; the callers here read both words through the pointers.
uint32_t DesWords(uint32_t kf, uint32_t ks, uint32_t* f, uint32_t* s) {
  DesKeySchedule schedule;
  des_key_schedule(kf, ks, &schedule);
  des_block(schedule, false, f, s);
  return *f;
}

// Each group of eight bytes, the last one filled with zeros, is encrypted separately under the key
// words n and -n, and yields twelve characters. An empty text never enters the loop and gives an
// empty token. Negating as unsigned keeps n = INT32_MIN defined, where signed negation would
// overflow.
std::string ReferenceToken(const std::string& t, int n) {
  std::string out;
  for (size_t at = 0; at < t.size(); at += 8) {
    unsigned char g[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(g, t.data() + at, std::min<size_t>(8, t.size() - at));
    uint32_t f = SignedWord(g), s = SignedWord(g + 4);
    DesWords(static_cast<uint32_t>(n), 0u - static_cast<uint32_t>(n), &f, &s);
    out += SixBit(f) + SixBit(s);
  }
  return out;
}

// Takes ownership of a library string: copies it, then frees it. The null check is needed besides
// the expectation because EXPECT_NE does not leave the function. The copy ends at the first zero
// byte, so decoded blocks whose padding matters go through TakeBlock.
std::string Take(char* s) {
  EXPECT_NE(s, nullptr);
  if (!s) return "(null)";
  std::string out = s;
  UTL_DMEM_FREE(s, "test", __LINE__);
  return out;
}

// The decoded block as bytes: 8 per whole group, then the terminator checked.
std::string TakeBlock(char* s, size_t groups) {
  EXPECT_NE(s, nullptr);
  if (!s) return "(null)";
  // The explicit length keeps zero bytes inside the block, which a copy up to the terminator would
  // drop.
  std::string out(s, 8 * groups);
  EXPECT_EQ(s[8 * groups], '\0');
  UTL_DMEM_FREE(s, "test", __LINE__);
  return out;
}

// Callers pass 1 as the low bound, so the text holds no zero byte and c_str() shows the library
// its full length.
std::string RandomText(std::mt19937& rng, size_t n, int low, int high) {
  std::uniform_int_distribution<int> byte(low, high);
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(byte(rng));
  return s;
}

}  // namespace

// ---- DES ----

TEST(Des, WordNumberingMatchesStandardByteOrderBothWays) {
  // The corner bits as defined: DES bit 1 is the top bit of byte 0 and the low
  // bit of the second word; DES bit 64 the low bit of byte 7 and the top of the first.
  struct Corner {
    int bit;
    uint32_t first, second;
  };
  // The bits on either side of the split between the words, 32 and 33, and the two outer ends.
  for (Corner c : {Corner{1, 0, 1}, Corner{32, 0, 0x80000000u}, Corner{33, 1, 0}, Corner{64, 0x80000000u, 0}}) {
    uint8_t bytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    bytes[(c.bit - 1) / 8] = static_cast<uint8_t>(0x80 >> ((c.bit - 1) % 8));
    uint32_t f, s;
    BytesToWords(bytes, &f, &s);
    EXPECT_EQ(f, c.first) << c.bit;
    EXPECT_EQ(s, c.second) << c.bit;
  }
  std::mt19937 rng(17);
  for (int i = 0; i < 2000; ++i) {
    uint8_t bytes[8], back[8];
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    uint32_t f, s;
    BytesToWords(bytes, &f, &s);
    // The same mapping stated for a standard routine: the second word
    // bit-reversed, then the first word bit-reversed, most significant byte first.
    const uint32_t hi = Reverse32(s), lo = Reverse32(f);
    const uint8_t expect[8] = {uint8_t(hi >> 24), uint8_t(hi >> 16), uint8_t(hi >> 8), uint8_t(hi),
                               uint8_t(lo >> 24), uint8_t(lo >> 16), uint8_t(lo >> 8), uint8_t(lo)};
    ASSERT_EQ(std::memcmp(bytes, expect, 8), 0);
    WordsToBytes(f, s, back);
    ASSERT_EQ(std::memcmp(bytes, back, 8), 0);
    // Starting from random words as well as from random bytes shows that each conversion undoes
    // the other, in either order.
    const uint32_t wf = static_cast<uint32_t>(rng()), ws = static_cast<uint32_t>(rng());
    WordsToBytes(wf, ws, bytes);
    BytesToWords(bytes, &f, &s);
    ASSERT_EQ(f, wf);
    ASSERT_EQ(s, ws);
  }
}

TEST(Des, VariablePlaintextAndInversePermutation) {
  // The key has nothing but parity bits set, so its 56 key bits are zero and the round keys are
  // all equal. Encryption and decryption then coincide, so this test cannot tell the two
  // directions apart; those with other keys can.
  for (int i = 0; i < 64; ++i) CheckVector("0101010101010101", UnitBlock(i), kVariablePlaintext[i]);
}

TEST(Des, VariableKeyAndInverse) {
  for (int i = 0; i < 56; ++i) CheckVector(UnitKey(i), "0000000000000000", kVariableKey[i]);
}

TEST(Des, PermutationOperation) {
  for (const Vector& v : kPermutation) CheckVector(v.key, v.plain, v.cipher);
}

TEST(Des, SubstitutionTables) {
  for (const Vector& v : kSubstitution) CheckVector(v.key, v.plain, v.cipher);
}

TEST(Des, ParityBitsAreIgnored) {
  // The block is written in decimal: 1, 35, 69, 103 are 01 23 45 67, and 137, 171, 205, 239 are 89
  // AB CD EF.
  uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1}, block[8] = {1, 35, 69, 103, 137, 171, 205, 239};
  EXPECT_EQ(Des(key, block, false), "85E813540F0AB405");
  // The low bit of each key byte is its parity bit, which DES leaves out of the key schedule, so
  // flipping all eight must give the same ciphertext.
  for (uint8_t& b : key) b ^= 1;
  EXPECT_EQ(Des(key, block, false), "85E813540F0AB405");
}

TEST(Des, AgreesWithOpenSslOverRandomKeysAndBlocks) {
#if !VXBASE_HAVE_OPENSSL
  GTEST_SKIP() << "built without OpenSSL (libssl-dev): the differential test cannot run";
#else
  // OpenSSL 3 keeps single DES in its legacy provider, so the fetch below depends on this load.
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  if (!legacy) GTEST_SKIP() << "OpenSSL's legacy provider (single DES) cannot be loaded";
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
  if (!cipher) {
    // GTEST_SKIP returns from the test, so the provider has to be released before it.
    OSSL_PROVIDER_unload(legacy);
    GTEST_SKIP() << "OpenSSL offers no DES-ECB even with the legacy provider";
  }
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  std::mt19937_64 rng(20261219);
  int mismatches = 0;
  // Stops after five mismatches, so a broken cipher does not print a hundred thousand failures.
  for (int i = 0; i < 100000 && mismatches < 5; ++i) {
    const uint64_t k = rng(), b = rng();
    const uint32_t kf = uint32_t(k >> 32), ks = uint32_t(k), bf = uint32_t(b >> 32), bs = uint32_t(b);
    // OpenSSL may write up to the input length plus one block less one byte, here 15, so its
    // output arrays have 16 bytes although 8 are compared.
    uint8_t key[8], block[8], ours[8], theirs[16], back[16];
    WordsToBytes(kf, ks, key);
    WordsToBytes(bf, bs, block);
    DesKeySchedule schedule;
    des_key_schedule(kf, ks, &schedule);
    uint32_t f = bf, s = bs;
    des_block(schedule, false, &f, &s);
    WordsToBytes(f, s, ours);
    int n = 0;
    ASSERT_EQ(EVP_EncryptInit_ex2(enc, cipher, key, nullptr, nullptr), 1);
    EVP_CIPHER_CTX_set_padding(enc, 0);
    ASSERT_EQ(EVP_EncryptUpdate(enc, theirs, &n, block, 8), 1);
    ASSERT_EQ(n, 8);
    ASSERT_EQ(EVP_DecryptInit_ex2(dec, cipher, key, nullptr, nullptr), 1);
    // With padding on, EVP_DecryptUpdate holds back the last whole block until the final call, and
    // back would stay unfilled. The setting belongs to the context and is made after the init call
    // that gives it a cipher.
    EVP_CIPHER_CTX_set_padding(dec, 0);
    // Decrypts the random block itself, not the ciphertext from above. Decryption is thus compared
    // with OpenSSL directly, and an error that cancels out in a round trip still shows.
    ASSERT_EQ(EVP_DecryptUpdate(dec, back, &n, block, 8), 1);
    uint32_t df = bf, ds = bs;
    des_block(schedule, true, &df, &ds);
    uint32_t tf, ts;
    BytesToWords(back, &tf, &ts);
    if (std::memcmp(ours, theirs, 8) != 0 || df != tf || ds != ts) {
      ++mismatches;
      ADD_FAILURE() << "key " << Hex(key) << " block " << Hex(block) << ": ours " << Hex(ours) << ", OpenSSL "
                    << Hex(theirs);
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Contexts and cipher are released before the provider that implements them is unloaded.
  EVP_CIPHER_CTX_free(enc);
  EVP_CIPHER_CTX_free(dec);
  EVP_CIPHER_free(cipher);
  OSSL_PROVIDER_unload(legacy);
#endif
}

// ---- tokens ----

TEST(EncryptToken, FormIsDesOfSignedWordsInSixBitCharacters) {
  std::mt19937 rng(5);
  // The ends of the range test the negated key word: INT32_MIN negates to itself modulo 2^32, so
  // both key words are 0x80000000, and n = 0 makes both zero.
  for (int n : {0, 1, -1, 12345, INT32_MIN, INT32_MAX}) {
    // Lengths on both sides of the group borders. Length 8 must give 12 characters and length 9
    // must give 24, as (9 + 7) / 8 = 2.
    for (size_t len : {0, 1, 7, 8, 9, 16, 23}) {
      // Bytes of 0x80 and above too: their words are built as signed values.
      const std::string t = RandomText(rng, len, 1, 255);
      const std::string token = Take(UTL_ENCRYPT_TOKEN_TO_BASE64(t.c_str(), n));
      EXPECT_EQ(token, ReferenceToken(t, n)) << "n " << n << " length " << len;
      EXPECT_EQ(token.size(), 12 * ((len + 7) / 8));
    }
  }
  // A byte of 0x80 or above subtracts from the bytes before it: "A\xFF" gives
  // the word 0x41 * 256 - 1 in the top half, not 0x41FF.
  uint32_t f = 0x40FF0000u, s = 0;
  DesWords(77, 0u - 77u, &f, &s);
  EXPECT_EQ(Take(UTL_ENCRYPT_TOKEN_TO_BASE64("A\xFF", 77)), SixBit(f) + SixBit(s));
  // A null text counts as empty and still yields an allocated string, which Take frees.
  EXPECT_EQ(Take(UTL_ENCRYPT_TOKEN_TO_BASE64(nullptr, 77)), "");
}

TEST(EncryptToken, DecodingIsTheTrueInverseForEveryByte) {
  // Every byte value at every position of a group, with its neighbours of both signs.
  for (int n : {3, -99, 0x7FFFFFFF}) {
    for (int pos = 0; pos < 8; ++pos) {
      // Starts at 1 because a zero byte would end the text that the encoder sees.
      for (int v = 1; v < 256; ++v) {
        // Exactly one group of eight bytes. The letter after each escape is not a hex digit; one
        // that was would be read as part of the escape.
        std::string t = "\x81q\xC3s\xFEu\x01w";
        t[pos] = static_cast<char>(v);
        char* token = UTL_ENCRYPT_TOKEN_TO_BASE64(t.c_str(), n);
        ASSERT_NE(token, nullptr);
        const std::string back = TakeBlock(UTL_ENCRYPT_BASE64_TO_TOKEN(token, n), 1);
        // Freed before the assertion, since a failing ASSERT_EQ returns from the test and would
        // leave the token allocated.
        UTL_DMEM_FREE(token, "test", __LINE__);
        ASSERT_EQ(back, t) << "n " << n << " byte " << v << " at " << pos;
      }
    }
  }
}

TEST(EncryptToken, RoundTripsTextsAndPadsShortGroupsWithZeros) {
  std::mt19937 rng(11);
  // Covers each remainder modulo 8, and up to five whole groups.
  for (size_t len = 0; len <= 40; ++len) {
    const std::string t = RandomText(rng, len, 1, 255);
    char* token = UTL_ENCRYPT_TOKEN_TO_BASE64(t.c_str(), 4242);
    ASSERT_NE(token, nullptr);
    const size_t groups = (len + 7) / 8;
    const std::string back = TakeBlock(UTL_ENCRYPT_BASE64_TO_TOKEN(token, 4242), groups);
    // The decoder cannot know the text's length, so the padding comes back with it: 9 bytes return
    // as 16, the last 7 of them zero.
    EXPECT_EQ(back, t + std::string(8 * groups - len, '\0'));
    // An empty text has no bytes that a different key could change, so the comparison would fail
    // there.
    if (len > 0) {
      const std::string other = TakeBlock(UTL_ENCRYPT_BASE64_TO_TOKEN(token, 4243), groups);
      EXPECT_NE(other.substr(0, len), t) << "another key gave the text back";
    }
    UTL_DMEM_FREE(token, "test", __LINE__);
  }
  // A 9-byte text gives two groups, 24 characters; characters past the last
  // whole group of 12 are ignored when decoding.
  char* token = UTL_ENCRYPT_TOKEN_TO_BASE64("ninebytes", 8);
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(std::strlen(token), 24u);
  // Four more characters make 28, which still holds two whole groups of 12.
  const std::string longer = std::string(token) + "0000";
  UTL_DMEM_FREE(token, "test", __LINE__);
  // Take stops at the first padding zero, which leaves just the nine text bytes.
  EXPECT_EQ(Take(UTL_ENCRYPT_BASE64_TO_TOKEN(longer.c_str(), 8)), "ninebytes");
  // Ten characters hold no whole group, so the result is an empty block, with its terminator at
  // index 0, and not null.
  EXPECT_EQ(TakeBlock(UTL_ENCRYPT_BASE64_TO_TOKEN("0123456789", 8), 0), "");
}

TEST(EncryptToken, AllocationFailuresReturnNullWithTheAllocatorsEntry) {
  // Shared by the lambdas by reference: the attempt stores its result here and the cleanup lambda
  // frees it.
  char* s = nullptr;
  vxtest::ExpectAllocationFailures([&] { return (s = UTL_ENCRYPT_TOKEN_TO_BASE64("secret", 1)) != nullptr; },
                                   {{"UTL_ENCRYPT_TOKEN_TO_BASE64"}, nullptr, [&] { UTL_DMEM_FREE(s, "test", 1); }});
  // The token has twelve characters, one whole group, so there is a block to decode.
  vxtest::ExpectAllocationFailures(
      [&] { return (s = UTL_ENCRYPT_BASE64_TO_TOKEN("0TD52P049j:;", 1)) != nullptr; },
      {{"UTL_ENCRYPT_BASE64_TO_TOKEN"}, nullptr, [&] { UTL_DMEM_FREE(s, "test", 1); }});
}

// ---- digests and the six-bit form ----

TEST(EncryptDigest, DesDigestFoldsTheTextIntoOneSignedWord) {
  struct Case {
    const char* text;
    // The text's bytes after folding: byte i is XORed into position i % 4. The sign is taken after
    // that, so 'w' ^ 0x85 = 0xF2 counts as -14.
    unsigned char folded[4];
    size_t used;
  };
  // "abcdefgh": a^e b^f c^g d^h; "ab": two bytes; "\x90": one negative byte.
  for (Case c : {Case{"", {0, 0, 0, 0}, 0}, Case{"ab", {'a', 'b', 0, 0}, 2},
                 Case{"abcdefgh", {'a' ^ 'e', 'b' ^ 'f', 'c' ^ 'g', 'd' ^ 'h'}, 4},
                 Case{"\x90", {0x90, 0, 0, 0}, 1}, Case{"wxyz\x85", {'w' ^ 0x85, 'x', 'y', 'z'}, 4}}) {
    for (int n : {0, 7, -123456}) {
      int64_t w = 0;
      // Takes the used bytes and no more, so a short text stays in the low end of the word: "ab"
      // gives 0x6162, whereas SignedWord would put it in the top half.
      for (size_t i = 0; i < c.used; ++i) w = w * 256 + static_cast<signed char>(c.folded[i]);
      uint32_t f = 0, s = static_cast<uint32_t>(w);
      // The key words stand the other way round from a token's, -n first and n second. The data
      // block is a zero first word and the folded word second, and the digest is the XOR of both
      // result words.
      DesWords(0u - static_cast<uint32_t>(n), static_cast<uint32_t>(n), &f, &s);
      char out[12];
      // Fills the array with a visible mark so that a write past the terminator can be detected.
      std::memset(out, '#', sizeof out);
      EXPECT_EQ(UTL_ENCRYPT_DES_BY_INT(c.text, n, out), 1);
      EXPECT_EQ(std::string(out), HexDigest(f ^ s)) << c.text << " " << n;
      EXPECT_EQ(out[9], '#');  // 9 bytes written, no more
    }
  }
}

TEST(EncryptDigest, FastDigestWorkedExamples) {
  struct Case {
    const char* text;
    int n;
    // The word v times n, in HexDigest's digit order. For "AA" and n = 2, 0xBFBF * 2 = 0x17F7E,
    // which reads E7F71000. With n = 0 the product is zero whatever the text.
    const char* digest;
  };
  // "A": b0 = 0 - 65 = 191 = 0xBF, least significant digit first.
  // "AA": b0 = b1 = 0xBF, v = 0xBFBF. Nine "A": the ninth meets b0 = 191 > 128
  // and adds 65, giving 0, which stops the word at once.
  // "A\xC8": b1 = 0 - (-56) = 56, v = 0xBF38.
  for (Case c : {Case{"", 5, "00000000"}, Case{"A", 1, "FB000000"}, Case{"AA", 1, "FBFB0000"},
                 Case{"AA", 2, "E7F71000"}, Case{"AAAAAAAAA", 1, "00000000"}, Case{"A\xC8", 1, "83FB0000"},
                 Case{"anything at all", 0, "00000000"}}) {
    char out[9];
    EXPECT_EQ(UTL_ENCRYPT_FAST(c.text, c.n, out), 1);
    EXPECT_STREQ(out, c.digest) << c.text << " " << c.n;
  }
  // v = b + (v << 8) + (v >> 31) over all eight bytes, and the product with n wraps.
  char out[9];
  UTL_ENCRYPT_FAST("\x01\x02\x03\x04\x05\x06\x07\x08", -1, out);
  uint32_t v = 0;
  // The constants are 0 - 1 to 0 - 8 modulo 256, in text order. After four bytes v is 0xFFFEFDFC,
  // whose top bit is set, so the fifth step adds 1: 0xFB + 0xFEFDFC00 + 1 = 0xFEFDFCFC. That carry
  // is why the text has more than four bytes. Multiplying by 0xFFFFFFFF is multiplying by -1
  // modulo 2^32.
  for (uint32_t b : {255u, 254u, 253u, 252u, 251u, 250u, 249u, 248u}) v = b + (v << 8) + (v >> 31);
  EXPECT_EQ(std::string(out), HexDigest(v * 0xFFFFFFFFu));
}

TEST(EncryptSixBit, WordsAndTheirTexts) {
  EXPECT_STREQ(UTL_ENCRYPT_LONG_TO_BASE64(0), "000000");
  // All 32 bits are set: the top two give '3' and each group of six gives 63, which is 'o'.
  // INT32_MIN has just the top bit, so its first digit is 2.
  EXPECT_STREQ(UTL_ENCRYPT_LONG_TO_BASE64(-1), "3ooooo");
  EXPECT_STREQ(UTL_ENCRYPT_LONG_TO_BASE64(INT32_MIN), "200000");
  EXPECT_STREQ(UTL_ENCRYPT_LONG_TO_BASE64(64 * 5 + 63), "00005o");
  EXPECT_EQ(UTL_ENCRYPT_BASE64_TO_LONG("000000"), 0);
  EXPECT_EQ(UTL_ENCRYPT_BASE64_TO_LONG("3ooooo"), -1);
  EXPECT_EQ(UTL_ENCRYPT_BASE64_TO_LONG(""), 0);
  EXPECT_EQ(UTL_ENCRYPT_BASE64_TO_LONG(nullptr), 0);
  // A short text is read as a number with fewer digits, its last character being the lowest, and
  // not as the start of a six-character one.
  EXPECT_EQ(UTL_ENCRYPT_BASE64_TO_LONG("1"), 1);
  EXPECT_EQ(UTL_ENCRYPT_BASE64_TO_LONG("3ooooo3"), -1);  // a seventh character is not read
  std::mt19937 rng(3);
  for (int i = 0; i < 1000; ++i) {
    const int32_t w = static_cast<int32_t>(rng());
    // Held as a std::string, so the text does not depend on the library's buffer during the checks
    // below. The library result is not freed here, unlike a token.
    const std::string text = UTL_ENCRYPT_LONG_TO_BASE64(w);
    ASSERT_EQ(text, SixBit(static_cast<uint32_t>(w)));
    ASSERT_EQ(UTL_ENCRYPT_BASE64_TO_LONG(text.c_str()), w);
  }
}

// ---- week anchor ----

namespace {

// Looks for the zone file first because tzset reports no error for an unknown name, and the tests
// would then run with the wrong offsets. UTC needs no file. The setting applies to the whole
// process and stays after the test, so each week test sets its own zone.
bool SetZone(const char* zone) {
  struct stat st;
  if (std::strcmp(zone, "UTC") != 0 && stat((std::string("/usr/share/zoneinfo/") + zone).c_str(), &st) != 0)
    return false;
  setenv("TZ", zone, 1);
  // localtime_r need not reread TZ by itself, so the change is made effective here.
  tzset();
  return true;
}

int64_t Local(int year, int month, int day, int hour, int minute) {
  struct tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // Lets mktime work out whether summer time applies on that date. With 0 the fields would be
  // taken as winter time, and summer dates would come out an hour off.
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t));
}

struct tm Fields(int64_t when) {
  const time_t t = static_cast<time_t>(when);
  struct tm out{};
  localtime_r(&t, &out);
  return out;
}

// Expected value for a Sunday given by its year and zero-based day of the year, at 06:00 (21600
// seconds). Years count as 365 days with no leap days, so this is not a Unix time. WeekValue(2024,
// 6) is 54 * 31536000 + 6 * 86400 + 21600 = 1703484000.
int64_t WeekValue(int year, int yday) { return 31536000LL * (year - 1970) + 86400LL * yday + 21600; }

}  // namespace

TEST(EncryptWeekAnchor, LastSundaySixInTheMorningAcrossDaylightSavingAndYearEnds) {
  struct Case {
    const char* zone;
    int y, mo, d, h, mi;      // the time of the call
    int ay, amo, ad;          // the Sunday expected, at 06:00 local time
    // Built from the Sunday's own year and day, not from those of the call. For 24 March 2024 the
    // day is 31 + 29 + 24 - 1 = 83.
    int64_t value;
  };
  const Case cases[] = {
      {"UTC", 2024, 1, 10, 12, 0, 2024, 1, 7, WeekValue(2024, 6)},
      {"UTC", 2024, 1, 7, 6, 0, 2024, 1, 7, WeekValue(2024, 6)},      // 06:00 on the Sunday itself
      {"UTC", 2024, 1, 7, 5, 59, 2023, 12, 31, WeekValue(2023, 364)},  // before 06:00: a week earlier
      {"UTC", 2024, 1, 2, 10, 0, 2023, 12, 31, WeekValue(2023, 364)},  // a week reaching into a new year
      // After a leap year the week's days in the new year keep the Sunday's value.
      {"UTC", 2025, 1, 1, 10, 0, 2024, 12, 29, WeekValue(2024, 363)},
      {"UTC", 2025, 1, 4, 23, 59, 2024, 12, 29, WeekValue(2024, 363)},
      // Clocks forward on the Sunday at 02:00: a call at 05:30 summer time
      // reaches back to the Sunday before, in winter time.
      {"Europe/Berlin", 2024, 3, 31, 5, 30, 2024, 3, 24, WeekValue(2024, 83)},
      {"Europe/Berlin", 2024, 4, 3, 10, 0, 2024, 3, 31, WeekValue(2024, 90)},
      {"Europe/Berlin", 2024, 10, 27, 5, 0, 2024, 10, 20, WeekValue(2024, 293)},  // clocks back at 03:00
      {"Europe/Berlin", 2024, 12, 31, 23, 0, 2024, 12, 29, WeekValue(2024, 363)},
      {"America/New_York", 2024, 3, 10, 4, 0, 2024, 3, 3, WeekValue(2024, 62)},
      {"America/New_York", 2024, 11, 3, 5, 59, 2024, 10, 27, WeekValue(2024, 300)},
      {"America/New_York", 2024, 11, 9, 8, 0, 2024, 11, 3, WeekValue(2024, 307)},
      // Summer time starting on a Friday: the Saturday after still reaches the
      // Sunday before at 06:00 winter time.
      {"Asia/Jerusalem", 2024, 3, 30, 12, 0, 2024, 3, 24, WeekValue(2024, 83)},
      {"Australia/Sydney", 2024, 4, 7, 5, 0, 2024, 3, 31, WeekValue(2024, 90)},  // southern autumn
  };
  for (const Case& c : cases) {
    // The zone must be set before Local and Fields run, since both convert in the current zone. A
    // missing zone ends the test here, after the cases before it have been checked.
    if (!SetZone(c.zone)) GTEST_SKIP() << "time zone " << c.zone << " is not installed (package tzdata)";
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.y) + "-" + std::to_string(c.mo) + "-" +
                 std::to_string(c.d) + " " + std::to_string(c.h) + ":" + std::to_string(c.mi));
    int64_t anchor = 0;
    const int64_t value = vx::codec::week_anchor(Local(c.y, c.mo, c.d, c.h, c.mi), &anchor);
    const struct tm a = Fields(anchor);
    EXPECT_EQ(a.tm_wday, 0);
    EXPECT_EQ(a.tm_year + 1900, c.ay);
    EXPECT_EQ(a.tm_mon + 1, c.amo);
    EXPECT_EQ(a.tm_mday, c.ad);
    EXPECT_EQ(a.tm_hour, 6);
    EXPECT_EQ(a.tm_min, 0);
    EXPECT_EQ(a.tm_sec, 0);
    EXPECT_EQ(value, c.value);
  }
}

TEST(EncryptWeekAnchor, ValueChangesOnlyAtSundaySixHourByHour) {
  for (const char* zone : {"Europe/Berlin", "America/New_York", "Asia/Jerusalem"}) {
    if (!SetZone(zone)) GTEST_SKIP() << "time zone " << zone << " is not installed (package tzdata)";
    int64_t previous_anchor = 0, previous_value = 0;
    // Samples fall at 17 minutes past, so none lies exactly on the change at 06:00. The 400 days
    // from 1 December 2023 reach January 2025 and so cover two year ends and the clock changes of
    // 2024.
    const int64_t start = Local(2023, 12, 1, 0, 17);
    for (int64_t t = start; t < start + 400LL * 86400; t += 3600) {
      int64_t anchor = 0;
      const int64_t value = vx::codec::week_anchor(t, &anchor);
      const struct tm a = Fields(anchor);
      ASSERT_TRUE(a.tm_wday == 0 && a.tm_hour == 6 && a.tm_min == 0) << zone << " at " << t;
      ASSERT_LE(anchor, t);
      // The extra hour is for the week in which clocks go back, which lasts seven days and one
      // hour.
      ASSERT_GT(anchor + 7 * 86400 + 3600, t);
      // The first sample has nothing before it to be compared with.
      if (t != start) {
        // Anchor and value must change together: a value that moved within a week, for example at
        // New Year, fails here, and so does one that stays the same into the next week.
        ASSERT_EQ(anchor == previous_anchor, value == previous_value) << zone << " at " << t;
      }
      previous_anchor = anchor;
      previous_value = value;
    }
  }
}

TEST(EncryptWeekAnchor, ExportedFunctionUsesTheCurrentTime) {
  ASSERT_TRUE(SetZone("UTC"));
  // The clock is read on both sides of the call because Sunday 06:00 may fall in between. The
  // result must then match one of the two readings, with value and anchor from the same one.
  const int64_t before = static_cast<int64_t>(time(nullptr));
  int64_t anchor = 0;
  const int64_t value = UTL_ENCRYPT_TIME_6AM_SUNDAY(&anchor);
  const int64_t after = static_cast<int64_t>(time(nullptr));
  int64_t a0 = 0, a1 = 0;
  const int64_t v0 = vx::codec::week_anchor(before, &a0), v1 = vx::codec::week_anchor(after, &a1);
  EXPECT_TRUE((value == v0 && anchor == a0) || (value == v1 && anchor == a1));
  EXPECT_EQ(UTL_ENCRYPT_TIME_6AM_SUNDAY(nullptr), vx::codec::week_anchor(static_cast<int64_t>(time(nullptr)), nullptr));
}

// ---- repeating-key XOR ----

TEST(EncryptData, RepeatingKeyXor) {
  // An array, not a pointer to the literal, because the function changes the bytes in place.
  char data[] = "\x10\x20\x30\x40\x50\x60\x70";
  const char key[] = {1, 2, 4};
  // Byte i is XORed with key[i % 3]: 0x60 at index 5 meets 4 and gives 0x64, and 0x70 at index 6
  // meets 1 again and gives 0x71.
  UTL_ENCRYPT_DATA(data, key, 7, 3);
  const char expect[] = {0x11, 0x22, 0x34, 0x41, 0x52, 0x64, 0x71};
  EXPECT_EQ(std::memcmp(data, expect, 7), 0);
  // XOR with the same key a second time restores the data.
  UTL_ENCRYPT_DATA(data, key, 7, 3);
  EXPECT_EQ(std::memcmp(data, "\x10\x20\x30\x40\x50\x60\x70", 7), 0);
  UTL_ENCRYPT_DATA(data, key, 0, 3);
  UTL_ENCRYPT_DATA(data, key, -5, 3);
  UTL_ENCRYPT_DATA(data, key, 7, 0);  // no key bytes: nothing to apply
  EXPECT_EQ(std::memcmp(data, "\x10\x20\x30\x40\x50\x60\x70", 7), 0);
}

// ---- scrambler ----

TEST(Randcrypt, LineVariantsRoundTripAndKeepAddedControlCharacters) {
  const std::string plain = "The quick brown fox jumps over the lazy dog 0123456789 ~!@#$%^&*()";
  // Copied into a string at once, since the decrypt call below writes its result into the same
  // area.
  const std::string scrambled = UTL_RANDCRYPT_ENCRYPT_LINE(plain.c_str(), static_cast<int>(plain.size()));
  ASSERT_EQ(scrambled.size(), plain.size());
  EXPECT_NE(scrambled, plain);
  // Because scrambling yields no control characters here, a tab or line end found in the text must
  // have been added later, which is what lets the decoder pass it through.
  for (unsigned char c : scrambled) EXPECT_TRUE(c >= 32 && c < 160) << int(c);  // modulus 128: no control characters
  EXPECT_EQ(UTL_RANDCRYPT_DECRYPT_LINE(scrambled.c_str(), static_cast<int>(scrambled.size())), plain);
  // Line ends and tabs put into the scrambled text pass through unchanged.
  std::string edited = scrambled;
  // The later position is inserted first, so that both offsets count in the unedited text. The
  // added characters must not use up key values, or the text behind them would come out wrong.
  edited.insert(20, "\n");
  edited.insert(5, "\t\r");
  EXPECT_EQ(UTL_RANDCRYPT_DECRYPT_LINE(edited.c_str(), static_cast<int>(edited.size())),
            plain.substr(0, 5) + "\t\r" + plain.substr(5, 15) + "\n" + plain.substr(20));
}

TEST(Randcrypt, StatesAdvanceAndMustStartEqual) {
  // Two blocks with the same state and modulus, one for each direction; b has to decrypt the lines
  // in the order in which a encrypted them.
  UtlRandcryptInfo* a = UTL_RANDCRYPT_INIT_INFO_BLOCK(99, 97);
  UtlRandcryptInfo* b = UTL_RANDCRYPT_INIT_INFO_BLOCK(99, 97);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->state, 99u);
  EXPECT_EQ(a->modulus, 97u);
  const std::string one = UTL_RANDCRYPT_ENCRYPT("first line", 10, a);
  const std::string two = UTL_RANDCRYPT_ENCRYPT("first line", 10, a);
  EXPECT_NE(one, two);  // the state moved on
  EXPECT_STREQ(UTL_RANDCRYPT_DECRYPT(one.c_str(), 10, b), "first line");
  EXPECT_STREQ(UTL_RANDCRYPT_DECRYPT(two.c_str(), 10, b), "first line");
  // Each byte uses the next key value: state = state * M + A, k = state mod 97.
  UtlRandcryptInfo* c = UTL_RANDCRYPT_INIT_INFO_BLOCK(99, 97);
  UtlRandcryptInfo* d = UTL_RANDCRYPT_INIT_INFO_BLOCK(99, 97);
  const std::string x = UTL_RANDCRYPT_ENCRYPT("AB", 2, c);
  // The result is dropped: the call is made to move d on by one byte. "B" then meets the same key
  // value as in "AB", which shows that the split into calls does not matter.
  UTL_RANDCRYPT_ENCRYPT("A", 1, d);
  EXPECT_EQ(UTL_RANDCRYPT_ENCRYPT("B", 1, d)[0], x[1]);
  // The text is read up to its terminator; the rest of length counts as zeros.
  UtlRandcryptInfo* e = UTL_RANDCRYPT_INIT_INFO_BLOCK(5, 128);
  UtlRandcryptInfo* f = UTL_RANDCRYPT_INIT_INFO_BLOCK(5, 128);
  // Five bytes are taken by count, because the three positions after the terminator are scrambled
  // as zeros and belong to the result.
  const std::string short_text(UTL_RANDCRYPT_ENCRYPT("ab", 5, e), 5);
  const std::string padded(UTL_RANDCRYPT_ENCRYPT(std::string("ab\0\0\0", 5).c_str(), 5, f), 5);
  EXPECT_EQ(short_text, padded);
  for (UtlRandcryptInfo* s : {a, b, c, d, e, f}) EXPECT_EQ(UTL_RANDCRYPT_FREE_INFO_BLOCK(s), 1);
  EXPECT_EQ(UTL_RANDCRYPT_FREE_INFO_BLOCK(nullptr), 1);
}

TEST(Randcrypt, SharedAreaGrowsForLongTexts) {
  const std::string plain(5000, 'x');
  char* first = UTL_RANDCRYPT_ENCRYPT_LINE("short", 5);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(UTL_RANDCRYPT_ENCRYPT_LINE("other", 5), first);  // one area, reused
  const std::string scrambled = UTL_RANDCRYPT_ENCRYPT_LINE(plain.c_str(), 5000);
  ASSERT_EQ(scrambled.size(), 5000u);
  EXPECT_EQ(UTL_RANDCRYPT_DECRYPT_LINE(scrambled.c_str(), 5000), plain);
  // Lengths of zero and below give an empty string, not null.
  EXPECT_STREQ(UTL_RANDCRYPT_ENCRYPT_LINE("", 0), "");
  EXPECT_STREQ(UTL_RANDCRYPT_ENCRYPT_LINE("abc", -3), "");
}

// A result handed back in is read where it lies, also when the area must grow
// for the call (the debugging heap fills a freed area with 'z').
TEST(Randcrypt, ResultFedBackIntoTheNextCall) {
  vxtest::EnableDebugHeap();
  const std::string plain = "a line to scramble";
  const int n = static_cast<int>(plain.size());
  // s points into the shared area itself, so the next call reads its input from where it writes
  // its output.
  char* s = UTL_RANDCRYPT_ENCRYPT_LINE(plain.c_str(), n);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(UTL_RANDCRYPT_DECRYPT_LINE(s, n), plain);
  // Overlapping: from inside the area to its start.
  std::string copy = UTL_RANDCRYPT_ENCRYPT_LINE(plain.c_str(), n);
  // Decrypting from the fourth character puts the key sequence out of step, so the result need not
  // be the end of the plain text. It is worked out from a separate copy to give the value that the
  // overlapping call must match.
  const std::string expect = UTL_RANDCRYPT_DECRYPT_LINE(copy.c_str() + 3, n - 3);
  s = UTL_RANDCRYPT_ENCRYPT_LINE(plain.c_str(), n);
  EXPECT_EQ(UTL_RANDCRYPT_DECRYPT_LINE(s + 3, n - 3), expect);
  // A length past the area's size: the text is read before the area is replaced.
  copy = UTL_RANDCRYPT_ENCRYPT_LINE(plain.c_str(), n);
  const std::string grown(UTL_RANDCRYPT_DECRYPT_LINE(copy.c_str(), 2000), 2000);
  s = UTL_RANDCRYPT_ENCRYPT_LINE(plain.c_str(), n);
  char* out = UTL_RANDCRYPT_DECRYPT_LINE(s, 3000);  // grows the area again
  ASSERT_NE(out, nullptr);
  // Characters are decoded in order, so a longer length leaves the beginning unchanged, and the
  // first 2000 bytes must equal the result made with length 2000.
  EXPECT_EQ(std::string(out, 2000), grown);
  EXPECT_EQ(std::string(out, n), plain);
}

// A modulus of 0 gives no key values: refused with the null result and no
// entry of its own.
TEST(Randcrypt, ZeroModulusAndMissingStateAreRefused) {
  EXPECT_EQ(UTL_RANDCRYPT_INIT_INFO_BLOCK(1, 0), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(UTL_RANDCRYPT_ENCRYPT("x", 1, nullptr), nullptr);
  // Built by hand because the init function refuses a modulus of 0; this way the checks in the
  // encrypt and decrypt calls are reached. It lives on the stack and must not go to the free
  // function.
  UtlRandcryptInfo broken = {1, 0};
  EXPECT_EQ(UTL_RANDCRYPT_DECRYPT("x", 1, &broken), nullptr);
  EXPECT_EQ(UTL_RANDCRYPT_ENCRYPT("x", 1, &broken), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST(Randcrypt, AllocationFailures) {
  UtlRandcryptInfo* info = nullptr;
  vxtest::ExpectAllocationFailures([&] { return (info = UTL_RANDCRYPT_INIT_INFO_BLOCK(1, 7)) != nullptr; },
                                   {{"UTL_RANDCRYPT_INIT_INFO_BLOCK"}, nullptr,
                                    [&] { UTL_RANDCRYPT_FREE_INFO_BLOCK(info); }});
  // The line variant needs its state and, the first time, the shared area.
  // A length above any used before makes the area grow.
  const int failures = vxtest::ExpectAllocationFailures(
      [&] { return UTL_RANDCRYPT_ENCRYPT_LINE("text", 200000) != nullptr; },
      {{"UTL_RANDCRYPT_ENCRYPT_LINE"}, nullptr, nullptr});
  // One failure for the state and one for the area. A change in how many allocations the call
  // makes shows up here.
  EXPECT_EQ(failures, 2);
}
