// Hostile bytes through the peer-to-peer support layer's decoders: VLUs,
// lengths, the option-list walk, compact addresses, hex text and peer keys,
// each over a heap copy of exactly the bytes it may read (ASan sees any read
// past them), then range-set edits checked against a plain model.
//
// Input: byte 0 picks the decoder's share of the input (the rest drives the
// range-set edits, 5 bytes per edit).
//
// Rules: decoders consume no more than they were given; decoded lengths fit;
// a VLU re-encodes to no more bytes than it took; the range sets stay sorted,
// merged, and equal to the model.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "fuzz_check.h"
#include "net/rtmfp/support/big_number.h"
#include "net/rtmfp/support/byte_buffer.h"
#include "net/rtmfp/support/range_set.h"
#include "net/rtmfp/support/socket_address.h"
#include "net/rtmfp/support/vlu.h"

namespace {

using namespace tq::rtmfp;
using tq::fuzz::check;

void decoders(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  const uint8_t* start = copy.data();
  const uint8_t* end = start + size;
  for (const uint8_t* p = start; p < end; ++p) {
    uint64_t v = 0;
    const int n = decodeVlu(p, &v, end);
    check(n >= 0 && n <= end - p);
    if (n) check(encodeVlu(v, nullptr) <= n || v == UINT64_MAX);
    uint32_t length = 0;
    const int m = decodeVluLength(p, &length, end);
    if (m) check(size_t(m) + length <= size_t(end - p));
    SocketAddress address;
    const int c = address.decodeCompact(p, end);
    check(c == 0 || c == 7 || c == 19);
    check(c <= end - p);
    if (c) {
      char text[SocketAddress::kTextRoom];
      check(address.formatText(text, false) < sizeof text);
      uint8_t again[19];
      check(address.encodeCompact(again) == c);
      check(std::memcmp(again + 1, p + 1, size_t(c) - 1) == 0);
    }
  }
  OptionListReader reader(start, end);
  OptionView option;
  while (reader.next(option) == OptionListReader::kOption) {
    check(option.value >= start && option.value + option.length <= end);
  }
  check(reader.position() <= end);

  // Hex text of the input's bytes (stopped at the first zero).
  std::vector<char> text(copy.begin(), copy.end());
  text.push_back(0);
  ByteBuffer hex;
  const bool ok = hex.appendHex(text.data());
  check(ok ? hex.length() == std::strlen(text.data()) / 2 : hex.length() == 0);

  // The bytes as a peer key against a small odd prime-like modulus.
  static const uint8_t kModulus[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xc5};
  DhKeyAgreement dh;
  dh.setPrime(kModulus, sizeof kModulus);
  const uint8_t priv[] = {0x35, 0x77, 0x12, 0x0f};
  dh.setPrivateKey(priv, sizeof priv);
  dh.setGenerator(2);
  if (size <= 64 && dh.computeSharedSecret(start, size)) {
    size_t n = 0;
    check(dh.sharedSecret(&n) != nullptr && n <= sizeof kModulus);
  }
}

void rangeEdits(const uint8_t* data, size_t size) {
  RangeSet set;
  CountedRangeSet counted;
  std::set<uint64_t> model;
  for (size_t i = 0; i + 5 <= size; i += 5) {
    const uint64_t a = data[i + 1] | uint64_t(data[i + 2] & 0x3f) << 8;
    const uint64_t b = a + (data[i + 3] | uint64_t(data[i + 4] & 0x0f) << 8) % 64;
    switch (data[i] % 4) {
      case 0:
        set.addRange(a, b);
        for (uint64_t n = a; n <= b; ++n) model.insert(n);
        counted.addRange(a, b);
        break;
      case 1:
        set.removeRange(a, b);
        for (uint64_t n = a; n <= b; ++n) model.erase(n);
        break;
      case 2:
        set.addRange(b, a);  // reversed: ignored unless equal
        if (a == b) model.insert(a);
        break;
      default:
        check(set.contains(a) == (model.count(a) != 0));
        break;
    }
  }
  // Sorted, merged, equal to the model.
  uint64_t previousEnd = 0, total = 0;
  bool first = true;
  const ObjectList& ranges = set.ranges();
  for (int32_t p = ranges.firstPosition(); p > 0; p = ranges.next(p)) {
    const auto* r = static_cast<const Range*>(ranges.itemAt(p));
    check(r->start <= r->end);
    if (!first) check(r->start > previousEnd + 1);
    first = false;
    previousEnd = r->end;
    total += r->end - r->start + 1;
    for (uint64_t n = r->start; n <= r->end; ++n) check(model.count(n) == 1);
  }
  check(total == model.size());
  check(set.size() == total);
  // Coverage pieces tile the query exactly.
  ObjectList pieces(&RefObject::retainHook, &RefObject::releaseHook);
  counted.coverageOver(&set, &pieces);
  uint64_t covered = 0;
  for (int32_t p = pieces.firstPosition(); p > 0; p = pieces.next(p)) {
    const auto* r = static_cast<const CountedRange*>(pieces.itemAt(p));
    check(r->coverage >= 0);
    covered += r->end - r->start + 1;
  }
  check(covered == total);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t split = 1 + size_t(data[0]) * (size - 1) / 255;
  decoders(data + 1, split - 1);
  rangeEdits(data + split, size - split);
  return 0;
}
