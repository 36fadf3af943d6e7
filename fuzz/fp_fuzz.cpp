// The fingerprint search's readers on arbitrary bytes: FPS text in both hex forms
// and the index image. Whatever parses must build, write, reopen and search.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fp/fp_engine.hpp"

namespace {

bool emit(void*, size_t, const vx::tool::fp::Hit* hits, size_t count) {
  for (size_t i = 1; i < count; ++i)
    if (hits[i].score > hits[i - 1].score) abort();  // best first
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string error;
  // The bytes as an index image (in an exact copy, so a read past it is caught),
  // once as given and once resealed: both checksums recomputed, so that the
  // layout checks behind them meet damaged sections too.
  for (int resealed = 0; resealed < 2; ++resealed) {
    std::vector<unsigned char> image(data, data + size);
    if (resealed) {
      if (size < 128) break;
      uint64_t c = vx::tool::fp::index_checksum(image.data() + 128, size - 128);
      memcpy(image.data() + 88, &c, 8);
      c = vx::tool::fp::index_checksum(image.data(), 96);
      memcpy(image.data() + 96, &c, 8);
    }
    vx::tool::fp::Db db;
    if (vx::tool::fp::Db::open_image(image.data(), image.size(), "fuzz", &db, &error) && db.count() > 0) {
      vx::tool::fp::SearchOptions o;
      o.k = 3;
      if (!vx::tool::fp::search(db, db.row(0), 1, o, emit, nullptr, &error)) abort();
      o.k = 0;
      o.threshold = 0.5;
      if (!vx::tool::fp::search(db, db.row(db.count() - 1), 1, o, emit, nullptr, &error)) abort();
    }
  }
  for (auto form : {vx::tool::fp::HexForm::kFps, vx::tool::fp::HexForm::kUtlSet}) {
    vx::tool::fp::FpsData fps;
    if (!vx::tool::fp::parse_fps("fuzz", reinterpret_cast<const char*>(data), size, form, 0, &fps, &error)) continue;
    if (fps.num_bits > 4096) continue;  // long but valid: keep runs quick
    std::vector<uint64_t> query(fps.bits.begin(), fps.bits.begin() + (fps.count() ? fps.words : 0));
    vx::tool::fp::Db db;
    if (!vx::tool::fp::Db::build(std::move(fps), &db, &error)) continue;
    std::vector<unsigned char> image = db.image();
    vx::tool::fp::Db again;
    if (!vx::tool::fp::Db::open_image(image.data(), image.size(), "fuzz", &again, &error)) abort();
    if (!query.empty()) {
      vx::tool::fp::SearchOptions o;
      o.k = 2;
      o.threshold = 0.1;
      if (!vx::tool::fp::search(again, query.data(), 1, o, emit, nullptr, &error)) abort();
    }
  }
  return 0;
}
