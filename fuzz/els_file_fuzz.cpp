// The encrypted local store's file over arbitrary bytes, under a fixed key:
// decoding never reads past the file and takes it whole or not at all; an
// area that was taken survives setting, getting and removing items, and its
// image decodes back to the same records. The input is also taken as a
// decrypted area directly, so lying lengths reach the record walk without
// first having to survive the cipher.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "storage/encrypted_store/els_format.h"

namespace {

using tq::fuzz::check;

bool fixedRandom(uint8_t* out, size_t n) {
  if (n) std::memset(out, 0x3c, n);
  return true;
}

void exercise(tq::ElsRecordArea& area, const uint8_t key[32]) {
  size_t before = area.records().size();
  check(area.set("fuzz", reinterpret_cast<const uint8_t*>("value"), 5, 7, fixedRandom));
  tq::ElsBytes out;
  check(area.get("fuzz", 7, out) && out.size() == 5 && std::memcmp(out.data(), "value", 5) == 0);
  check(area.records().size() <= before + 1);
  tq::ElsBytes image;
  check(tq::encodeElsFile(area, key, fixedRandom, image));
  tq::ElsRecordArea back;
  check(tq::decodeElsFile(image, key, key, back) == tq::ElsDecode::kOk);
  check(back.bytes() == area.bytes());
  check(area.remove("fuzz", fixedRandom));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 11 + 3);
  tq::ElsBytes file(data, data + size);
  tq::ElsRecordArea area;
  if (tq::decodeElsFile(file, key, key, area) == tq::ElsDecode::kOk) {
    exercise(area, key);
  } else {
    check(area.empty());
  }
  tq::ElsRecordArea direct;
  if (direct.adopt(tq::ElsBytes(data, data + size))) {
    check(direct.bytes().size() == size);
    exercise(direct, key);
  } else {
    check(direct.empty());
  }
  return 0;
}
