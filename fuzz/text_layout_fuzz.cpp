// The line layout steps over hostile text: UTF-16 with unpaired surrogates,
// bidi controls, Indic and Arabic runs, nested groups (deeper than the
// limit), then analysis, break opportunities, orientation, shaping with
// one fixed font (shapeRange), line fitting of the whole paragraph,
// baselines and line records; group byte bit 6 repeats the text to at
// least 1,200 units (a long line). Every run ends; lines advance; records
// replay and release cleanly. With the first
// byte 0xFF the rest is a GSUB table (and the same bytes as GPOS) for a
// fixed text instead (and as GDEF); 0xFE the same over a line of 1,200
// glyphs: every requested feature runs,
// including cursive and mark attachment; the run ends, the buffer stays
// consistent.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "text/fonts/base/engine_allocator.h"
#include "text/layout/analysis.h"
#include "text/layout/baselines.h"
#include "text/layout/justification.h"
#include "text/layout/layout_buffer.h"
#include "text/layout/line_fitting.h"
#include "text/layout/line_record.h"
#include "text/layout/opentype_layout.h"
#include "text/layout/shaping.h"
#include "text/fonts/sfnt/sfnt_font.h"
#include "text/fonts/sfnt/sfnt_source.h"
#include "text/fonts/testing/sfnt_builder.h"
#include "text/unicode/unicode.h"

namespace {

using namespace tq::text;
using tq::fuzz::check;

// Units picked from an alphabet that reaches the interesting classes.
const uint16_t kAlphabet[] = {
    'a', 'b', ' ', ' ', '1', '.', ',', '(', ')', '[', '-', 0x00AD, '\t', '\n', 0x2028,
    0x05D0, 0x05D1, 0x0627, 0x0628, 0x0644, 0x064B, 0x0661, 0x06F1,
    0x0915, 0x094D, 0x0937, 0x093F, 0x0930, 0x200D, 0x200C,
    0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069, 0x200E, 0x200F,
    0x4E00, 0x3001, 0x3002, 0x300C, 0x300D, 0xAC00, 0x1100, 0x1161, 0x0E01, 0x0E31,
    0xD83D, 0xDE00, 0xD800, 0xDC00, 0x0301, 0xFE0F, 0x00A0, 0x3000,
};

struct SystemAllocator final : tq::fonts::EngineAllocator {
  void* allocate(size_t size) override { return std::malloc(size == 0 ? 1 : size); }
  void* reallocate(void* block, size_t size) override { return std::realloc(block, size == 0 ? 1 : size); }
  void release(void* block) override { std::free(block); }
};

struct NoTabs final : TabStopQuery {
  bool findStop(int32_t position, int32_t* stop, int32_t* alignment, const uint16_t** token,
                int32_t* length) override {
    static const uint16_t kDot[] = {'.'};
    *stop = (position / (48 * 2048) + 1) * 48 * 2048;
    *alignment = 1 + (position / 2048) % 4;
    *token = kDot;
    *length = 1;
    return true;
  }
  bool startsWithToken(int32_t, const uint16_t*, int32_t) override { return false; }
};

int32_t lenientDecode(const uint16_t* text, int32_t* position, int32_t end) {
  int32_t c = decodeUtf16(text, position, end);
  return c == -2 ? 0xFFFD : c;
}

// One fixed font for the text mode: a few letters of the alphabet's
// scripts, the combining acute and its precomposed partner, and a space.
tq::fonts::SfntFont* fixedFont() {
  using namespace tq::fonts::testing;
  static SystemAllocator allocator;
  static Bytes data;
  static tq::fonts::SfntFont* font = [] {
    SfntBuilder builder(0x00010000);
    builder.add(tag("cmap"), cmapTable({{3, 1, cmapFormat4Map({{0x20, 4}, {0x31, 3}, {0x61, 1}, {0x62, 2}, {0xE1, 10},
                                                               {0x301, 11}, {0x627, 5}, {0x628, 6}, {0x915, 7},
                                                               {0x937, 9}, {0x94D, 8}, {0x4E00, 12}})}}));
    builder.add(tag("head"), headTable(1000));
    builder.add(tag("hhea"), hheaTable(800, -200, 0, 13));
    std::vector<std::pair<uint32_t, int32_t>> metrics(13, {500, 0});
    metrics[4].first = 250;
    metrics[11].first = 0;
    metrics[12].first = 1000;
    builder.add(tag("hmtx"), metricsTable(metrics, {}));
    data = builder.build();
    tq::fonts::EngineErrorCode error = 0;
    tq::fonts::SfntSource* source = tq::fonts::createMemorySource(&allocator, &error, data.data(), data.size(), 0, nullptr);
    return source != nullptr ? tq::fonts::createSfntFont(&allocator, &error, source, 0) : nullptr;
  }();
  return font;
}

void assignFont(LayoutBuffer* b, tq::fonts::SfntFont* font) {
  for (int32_t i = 0; i < b->count; ++i) {
    LayoutEntry& e = b->entries[i];
    if (LayoutBuffer* g = groupBuffer(e)) assignFont(g, font);
    if (e.isText()) e.font = font;
  }
}

int32_t nullAtom(LineRecordSink*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }

void fuzzSubstitution(const uint8_t* data, size_t size, bool longLine) {
  using namespace tq::fonts::testing;
  SystemAllocator allocator;
  tq::fonts::EngineErrorCode error = 0;
  SfntBuilder builder(0x00010000);
  builder.add(tag("cmap"), cmapTable({{3, 1, cmapFormat4Map({{0x41, 1}})}}));
  builder.add(tag("head"), headTable(1000));
  builder.add(tag("hhea"), hheaTable(800, -200, 0, 1));
  builder.add(tag("hmtx"), metricsTable({{500, 0}}, {}));
  builder.add(tag("GSUB"), Bytes(data, data + size));
  builder.add(tag("GPOS"), Bytes(data, data + size));
  builder.add(tag("GDEF"), Bytes(data, data + size));
  Bytes font = builder.build();
  tq::fonts::SfntSource* source = tq::fonts::createMemorySource(&allocator, &error, font.data(), font.size(), 0, nullptr);
  tq::fonts::SfntFont* f = source != nullptr ? tq::fonts::createSfntFont(&allocator, &error, source, 0) : nullptr;
  if (f != nullptr && tq::fonts::hasGsub(f)) {
    LayoutBuffer* b = createLayoutBuffer(&allocator, &error, 0);
    const uint16_t pattern[] = {1, 2, 3, 1, 1, 2, 4, 5, 1, 3, 2, 1, 7, 8, 9, 10};
    std::vector<uint16_t> text;
    for (size_t k = 0; k < (longLine ? 1200u : 16u); ++k) text.push_back(pattern[k % 16]);
    const int32_t n = static_cast<int32_t>(text.size());
    appendText(b, text.data(), 0, n, decodeUtf16, 0);
    const uint32_t features[] = {makeLayoutTag('c', 'c', 'm', 'p'), makeLayoutTag('l', 'i', 'g', 'a'),
                                 makeLayoutTag('c', 'a', 'l', 't'), makeLayoutTag('r', 'l', 'i', 'g')};
    int32_t end = applyLayoutFeatures(f, kTagGsub, makeLayoutTag('l', 'a', 't', 'n'), kTagLangDflt, features, 4, b, 0,
                                            b->count, 0, b->count, nullptr);
    check(end >= 0 && end <= b->count);
    check(b->count <= n + 16 * n + 256);
    b->error = 0;
    // Clusters of three (so marks have bases), the second half right to
    // left, for the attachment lookups.
    for (int32_t i = 0; i < b->count; ++i) {
      if (i % 3 == 0) b->clusters[i].word0 |= kClusterGrapheme;
      if (2 * i >= b->count) b->entries[i].flags |= 1u << kFlagLevelShift;
      b->entries[i].xAdvance = 100 * (i % 4);
    }
    int32_t after = applyLayoutFeatures(f, kTagGpos, makeLayoutTag('l', 'a', 't', 'n'), kTagLangDflt, features, 4, b, 0,
                                        b->count, 0, b->count, nullptr);
    check(after == b->count || b->error != 0);
    check(b->clusters[b->count].word1 == kSentinelWord1);
    destroyLayoutBuffer(b);
  }
  tq::fonts::destroySfntFont(f);
  if (source != nullptr) source->destroy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 1 && (data[0] == 0xFF || data[0] == 0xFE)) {
    fuzzSubstitution(data + 1, size - 1, data[0] == 0xFE);
    return 0;
  }
  if (size < 4 || size > 4096) return 0;
  uint8_t flags = data[0];
  uint8_t widthByte = data[1];
  uint8_t groups = data[2];
  std::vector<uint16_t> text;
  for (size_t i = 3; i + 1 < size; i += 2) {
    uint16_t u = static_cast<uint16_t>(data[i] | (data[i + 1] << 8));
    text.push_back((flags & 0x80) ? u : kAlphabet[u % (sizeof(kAlphabet) / sizeof(kAlphabet[0]))]);
  }
  // A long line: the text repeated to at least 1,200 units.
  if ((groups & 0x40) != 0 && !text.empty()) {
    const size_t once = text.size();
    for (size_t k = 0; text.size() < 1200; ++k) text.push_back(text[k % once]);
  }
  SystemAllocator allocator;
  tq::fonts::EngineErrorCode error = 0;
  int32_t level = static_cast<int32_t>(flags & 3) - 1;
  if (level > 1) level = 1;
  LayoutBuffer* b = createLayoutBuffer(&allocator, &error, level);
  check(b != nullptr);
  int32_t n = static_cast<int32_t>(text.size());
  appendText(b, text.data(), 0, n, (flags & 4) ? decodeUtf16 : lenientDecode, 0);
  if (b->error != 0) {
    check(tq::fonts::errorKind(b->error) == 3 && b->count == 0);
    destroyLayoutBuffer(b);
    return 0;
  }
  // Groups: each wraps a range of the top level (possibly the one before).
  for (int k = 0; k < (groups & 63) && b->count > 0; ++k) {
    int32_t first = (k * 7 + groups) % b->count;
    int32_t end = first + 1 + (k % 3);
    if (end > b->count) end = b->count;
    wrapGroup(b, first, end);
    if (b->error != 0) {
      check(tq::fonts::errorKind(b->error) == 3);
      b->error = 0;  // the refused wrap changed nothing
    }
  }
  SpaceJustifier space("fr", (flags & 8) != 0);
  EastAsianJustifier eastAsian("ja", static_cast<EastAsianJustifier::Style>((flags >> 4) % 3), true);
  const JustifierPolicy* policy = (flags & 0x40) ? static_cast<const JustifierPolicy*>(&eastAsian) : &space;
  const_cast<JustifierPolicy*>(policy)->lineJustification = (flags >> 4) & 3;
  analyseParagraph(b, 0, b->count);
  prepareForLines(b, 0, b->count, policy);
  assignOrientation(b, 0, b->count, (flags & 0x20) != 0, 0);
  check(b->error == 0);
  assignFont(b, fixedFont());
  shapeRange(b, 0, b->count, nullptr, (flags & 0x10) ? 147456 : 0);
  check(b->error == 0);
  NoTabs tabs;
  int32_t width = widthByte == 255 ? kUnlimitedWidth : (1 + widthByte) * 2048;
  int32_t end = b->count;
  int32_t lines = 0;
  static const int32_t kTable[6] = {0, 0, 0, 0, 0, 0};
  for (int32_t start = 0; start < end && lines <= end + 1; ++lines) {
    LineFitResult r{};
    end = fitLine(b, start, end, width, true, 0, policy, &tabs, nullptr, &r);
    check(b->error == 0);
    check(r.lineEnd > start && r.lineEnd <= end);
    check(r.trailingStart >= start && r.trailingStart <= r.lineEnd);
    placeBaselines(b, start, r.lineEnd, kTable);
    LineRecord* record = buildLineRecord(b, start, r.trailingStart, r.lineEnd, nullptr);
    check(record != nullptr && b->error == 0);
    LineRecordSink sink{};
    sink.atom = nullAtom;
    replayLineRecord(record, &sink);
    freeLineRecord(&allocator, record);
    start = r.lineEnd;
  }
  check(lines <= end + 1);
  for (int32_t t = 0; t <= n; t += 3) {
    nextAtomBoundary(b, t, (t & 1) != 0);
    previousAtomBoundary(b, t, (t & 1) == 0);
  }
  destroyLayoutBuffer(b);
  return 0;
}
