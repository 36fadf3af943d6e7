// The fingerprint search's readers on arbitrary bytes: FPS text in both hex forms
// and the index image. Whatever parses must build, write, reopen and search.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fp/fp_engine.hpp"

namespace {

bool emit(void*, size_t, const vxtool::fp::Hit* hits, size_t count) {
  for (size_t i = 1; i < count; ++i)
    if (hits[i].score > hits[i - 1].score) abort();  // best first
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string error;
  // The bytes as an index image (in an exact copy, so a read past it is caught).
  {
    std::vector<unsigned char> image(data, data + size);
    vxtool::fp::Db db;
    if (vxtool::fp::Db::open_image(image.data(), image.size(), "fuzz", &db, &error) && db.count() > 0) {
      vxtool::fp::SearchOptions o;
      o.k = 3;
      if (!vxtool::fp::search(db, db.row(0), 1, o, emit, nullptr, &error)) abort();
    }
  }
  for (auto form : {vxtool::fp::HexForm::kFps, vxtool::fp::HexForm::kUtlSet}) {
    vxtool::fp::FpsData fps;
    if (!vxtool::fp::parse_fps("fuzz", reinterpret_cast<const char*>(data), size, form, 0, &fps, &error)) continue;
    if (fps.num_bits > 4096) continue;  // long but valid: keep runs quick
    std::vector<uint64_t> query(fps.bits.begin(), fps.bits.begin() + (fps.count() ? fps.words : 0));
    vxtool::fp::Db db;
    if (!vxtool::fp::Db::build(std::move(fps), &db, &error)) continue;
    std::vector<unsigned char> image = db.image();
    vxtool::fp::Db again;
    if (!vxtool::fp::Db::open_image(image.data(), image.size(), "fuzz", &again, &error)) abort();
    if (!query.empty()) {
      vxtool::fp::SearchOptions o;
      o.k = 2;
      o.threshold = 0.1;
      if (!vxtool::fp::search(again, query.data(), 1, o, emit, nullptr, &error)) abort();
    }
  }
  return 0;
}
