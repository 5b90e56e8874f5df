// The line layout steps, one thread, over a 10,000 character paragraph
// (Latin words, an Arabic and a Devanagari paragraph): analysis and break
// opportunities; shaping with installed fonts (DejaVu Sans for Latin and
// Arabic, FreeSerif for Devanagari) beside HarfBuzz's hb_shape over the
// same text and font when it is installed (the peer); and fitting the
// whole paragraph into lines of 300 and 600 pixels with a stand-in shaping
// (every character a glyph of a fixed advance), reported per line.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#if defined(TQ_HAVE_HARFBUZZ)
#include <hb.h>
#endif

#include "text/fonts/base/engine_allocator.h"
#include "text/layout/analysis.h"
#include "text/layout/justification.h"
#include "text/layout/layout_buffer.h"
#include "text/fonts/sfnt/sfnt_font.h"
#include "text/fonts/sfnt/sfnt_source.h"
#include "text/layout/line_fitting.h"
#include "text/layout/shaping.h"
#include "text/unicode/unicode.h"

namespace bench_text_layout {

namespace {

using namespace tq::text;

// Zero-byte requests become one byte because malloc(0) may return null and realloc(block, 0) may
// free the block. With the bump, a null result can only mean that the heap is exhausted.
struct SystemAllocator final : tq::fonts::EngineAllocator {
  void* allocate(size_t size) override { return std::malloc(size == 0 ? 1 : size); }
  void* reallocate(void* block, size_t size) override { return std::realloc(block, size == 0 ? 1 : size); }
  void release(void* block) override { std::free(block); }
};

// The generator starts from a fixed seed and is reduced with % rather than a library distribution,
// so a given script number yields the same text on every call and run. Timings therefore stay
// comparable between benchmarks that ask for the same script.
std::vector<uint16_t> paragraph(int script) {
  std::mt19937 random(7);
  std::vector<uint16_t> text;
  uint16_t base = script == 0 ? 'a' : script == 1 ? 0x0627 : 0x0915;
  // The span counts consecutive code units from base: script 0 covers 'a' to 'z', script 1 covers
  // 0x0627 to 0x0640, and script 2 covers 0x0915 to 0x0939.
  int span = script == 0 ? 26 : script == 1 ? 26 : 37;
  while (text.size() < 10000) {
    int word = 2 + static_cast<int>(random() % 9);
    for (int k = 0; k < word; ++k) {
      text.push_back(static_cast<uint16_t>(base + random() % span));
      if (script == 2 && random() % 4 == 0) text.push_back(0x093F);  // a vowel sign
      // The k + 1 < word test keeps this sign off the last letter of a word, so another letter
      // always follows it and never the space.
      if (script == 2 && k + 1 < word && random() % 5 == 0) text.push_back(0x094D);  // a conjunct
    }
    text.push_back(' ');
  }
  // The loop only checks the length between words, so the last word can overshoot. Cutting back
  // gives exactly 10,000 code units, possibly ending in the middle of a word.
  text.resize(10000);
  return text;
}

// Runs append, analysis and line preparation in that order, then overwrites the metrics so that no
// font is needed. The caller owns the result and must pass it to destroyLayoutBuffer while the
// allocator is still alive.
LayoutBuffer* prepared(SystemAllocator* a, const std::vector<uint16_t>& text, const JustifierPolicy& policy) {
  tq::fonts::EngineErrorCode error = 0;
  LayoutBuffer* b = createLayoutBuffer(a, &error, -1);
  appendText(b, text.data(), 0, static_cast<int32_t>(text.size()), decodeUtf16, 0);
  analyseParagraph(b, 0, b->count);
  prepareForLines(b, 0, b->count, &policy);
  for (int32_t i = 0; i < b->count; ++i) {
    LayoutEntry& e = b->entries[i];
    // Only the kind bits are replaced; the other flags keep what the earlier steps stored.
    e.flags = (e.flags & ~kFlagKindMask) | kEntryGlyph;
    // Lengths are in 1/2048 of a pixel, the scale BM_FitParagraph also uses for its width. A space
    // advances 4 pixels (8192) and any other code 7 pixels (14336), combining signs included.
    e.xAdvance = (e.code == ' ' ? 4 : 7) * 2048;
    e.trailingExtent = e.xAdvance;
    e.fontSize = 12 * 2048;
  }
  return b;
}

// The timed body is the whole of prepared() plus the teardown, so buffer creation, the metric
// overwrite and freeing count along with the analysis.
void BM_Analyse(benchmark::State& state) {
  SystemAllocator a;
  SpaceJustifier policy("en", false);
  std::vector<uint16_t> text = paragraph(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    LayoutBuffer* b = prepared(&a, text, policy);
    benchmark::DoNotOptimize(b->count);
    destroyLayoutBuffer(b);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Analyse)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// A file that cannot be opened yields an empty vector, which callers test before building a font
// from it.
std::vector<uint8_t> fontBytes(int script) {
  const char* path = script == 2 ? "/usr/share/fonts/opentype/freefont/FreeSerif.otf"
                                 : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// shapeRange over the analysed paragraph (analysis is not timed).
void BM_Shape(benchmark::State& state) {
  SystemAllocator a;
  SpaceJustifier policy("en", false);
  int script = static_cast<int>(state.range(0));
  std::vector<uint16_t> text = paragraph(script);
  std::vector<uint8_t> bytes = fontBytes(script);
  if (bytes.empty()) {
    state.SkipWithError("font not installed");
    return;
  }
  tq::fonts::EngineErrorCode error = 0;
  // The source is given a pointer into bytes, so that vector must stay alive and unchanged until
  // source->destroy().
  tq::fonts::SfntSource* source = tq::fonts::createMemorySource(&a, &error, bytes.data(), bytes.size(), 0, nullptr);
  tq::fonts::SfntFont* font = tq::fonts::createSfntFont(&a, &error, source, 0);
  int64_t glyphs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration shapes a newly built buffer, so no run starts from entries that an earlier
    // shapeRange has already processed. Building and destroying it happen while the timer is
    // paused.
    LayoutBuffer* b = createLayoutBuffer(&a, &error, -1);
    appendText(b, text.data(), 0, static_cast<int32_t>(text.size()), decodeUtf16, 0);
    analyseParagraph(b, 0, b->count);
    prepareForLines(b, 0, b->count, &policy);
    for (int32_t i = 0; i < b->count; ++i) {
      b->entries[i].font = font;
      b->entries[i].fontSize = 12 * 2048;
      // Clears the ligature and kerning fields, then writes 3 into the low bits and 1 at the
      // kerning shift. The rest of word1 keeps the values from analysis and preparation.
      b->clusters[i].word1 = (b->clusters[i].word1 & ~(kJoinLigatureMask | kJoinKerningMask)) | 3u | (1u << kJoinKerningShift);
    }
    state.ResumeTiming();
    glyphs += shapeRange(b, 0, b->count, nullptr, 0);
    state.PauseTiming();
    destroyLayoutBuffer(b);
    state.ResumeTiming();
  }
  // glyphs is summed over all iterations, and kAvgIterations divides it back to the count for one
  // paragraph.
  state.counters["glyphs"] = benchmark::Counter(static_cast<double>(glyphs), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  // The font was created on top of the source, so it goes first.
  tq::fonts::destroySfntFont(font);
  source->destroy();
}
BENCHMARK(BM_Shape)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Damaged layout tables, patched in memory: range(0) 0 DejaVu Sans whole,
// 1 its GPOS "kern" lookup count at 0x7FFF, 2 every GPOS feature and
// subtable count at 0x7FFF, 3 FreeMono whole, 4 its GSUB "ccmp" count at
// 0x7FFF; range(1) the line: 0 "AVATAR Typography", 1 64 characters, 2
// 1,000. The goal: a damaged font within a small factor of the whole one.
uint32_t be16(const std::vector<uint8_t>& b, size_t at) { return at + 2 <= b.size() ? (b[at] << 8) | b[at + 1] : 0; }
// Built from two be16 reads, so a half that lies past the end reads as zero instead of touching
// memory outside the vector.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
// Writes 0x7FFF in big-endian order, or does nothing when the two bytes do not fit.
void raise(std::vector<uint8_t>& b, size_t at) {
  if (at + 2 > b.size()) return;
  b[at] = 0x7F;
  b[at + 1] = 0xFF;
}
// Patches counts in place without changing the file size or any offset. A feature of 0 matches
// every feature record, and subtables extends the patching to the lookup list.
void damage(std::vector<uint8_t>& b, uint32_t table, uint32_t feature, bool subtables) {
  size_t t = 0;
  // The table directory has its count at byte 4 and 16-byte records from byte 12, with the table
  // offset 8 bytes into each. Record 2 starts at 44, so its offset is read at 52.
  for (uint32_t k = 0, n = be16(b, 4); k < n; ++k)
    if (be32(b, 12 + 16 * k) == table) t = be32(b, 12 + 16 * k + 8);
  // Zero means the tag was not found, and the bytes stay as they were.
  if (t == 0) return;
  // Both list offsets are relative to the start of the table, hence the added t.
  size_t features = t + be16(b, t + 6), lookups = t + be16(b, t + 8);
  // Feature records are 6 bytes, a 4-byte tag and a 2-byte offset from the feature list; the final
  // + 2 steps to the lookup count. Records sharing one feature table are harmless, since raising
  // it again writes the same value.
  for (uint32_t k = 0, n = be16(b, features); k < n; ++k)
    if (feature == 0 || be32(b, features + 2 + 6 * k) == feature) raise(b, features + be16(b, features + 2 + 6 * k + 4) + 2);
  // Lookup offsets are 2 bytes each and relative to the lookup list. The + 4 skips the lookup's
  // type and flag to reach its subtable count.
  for (uint32_t k = 0, n = subtables ? be16(b, lookups) : 0; k < n; ++k) raise(b, lookups + be16(b, lookups + 2 + 2 * k) + 4);
}

void BM_ShapeDamaged(benchmark::State& state) {
  SystemAllocator a;
  SpaceJustifier policy("en", false);
  const int kind = static_cast<int>(state.range(0));
  std::ifstream in(kind >= 3 ? "/usr/share/fonts/opentype/freefont/FreeMono.otf"
                             : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                   std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.empty()) {
    state.SkipWithError("font not installed");
    return;
  }
  const uint32_t gpos = 0x47504F53, gsub = 0x47535542;
  // Kinds 0 and 3 match none of these tests and serve as the undamaged baselines. The patching has
  // to come before the source and font are created from bytes.
  if (kind == 1) damage(bytes, gpos, 0x6B65726E, false);
  if (kind == 2) damage(bytes, gpos, 0, true);
  if (kind == 4) damage(bytes, gsub, 0x63636D70, false);
  const char16_t* words = u"AVATAR Typography office ";
  std::vector<uint16_t> text;
  const size_t length = state.range(1) == 0 ? 17 : state.range(1) == 1 ? 64 : 1000;
  // The phrase is 25 characters long, so k % 25 repeats it without reaching the terminator. A
  // length of 17 stops right after "Typography", and 64 is two full phrases plus 14 characters.
  for (size_t k = 0; text.size() < length; ++k) text.push_back(words[k % 25]);
  tq::fonts::EngineErrorCode error = 0;
  tq::fonts::SfntSource* source = tq::fonts::createMemorySource(&a, &error, bytes.data(), bytes.size(), 0, nullptr);
  tq::fonts::SfntFont* font = tq::fonts::createSfntFont(&a, &error, source, 0);
  for (auto _ : state) {
    state.PauseTiming();
    LayoutBuffer* b = createLayoutBuffer(&a, &error, -1);
    appendText(b, text.data(), 0, static_cast<int32_t>(text.size()), decodeUtf16, 0);
    analyseParagraph(b, 0, b->count);
    prepareForLines(b, 0, b->count, &policy);
    for (int32_t i = 0; i < b->count; ++i) {
      b->entries[i].font = font;
      b->entries[i].fontSize = 12 * 2048;
      b->clusters[i].word1 = (b->clusters[i].word1 & ~(kJoinLigatureMask | kJoinKerningMask)) | 3u | (1u << kJoinKerningShift);
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(shapeRange(b, 0, b->count, nullptr, 0));
    state.PauseTiming();
    destroyLayoutBuffer(b);
    state.ResumeTiming();
  }
  tq::fonts::destroySfntFont(font);
  source->destroy();
}
// The product gives 15 runs, each of the five kinds at each of the three lengths.
BENCHMARK(BM_ShapeDamaged)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

#if defined(TQ_HAVE_HARFBUZZ)
// The peer: hb_shape over the same text and font (buffer filling and
// segment properties included: its own share of the same job).
void BM_PeerShape(benchmark::State& state) {
  int script = static_cast<int>(state.range(0));
  std::vector<uint16_t> text = paragraph(script);
  std::vector<uint8_t> bytes = fontBytes(script);
  if (bytes.empty()) {
    state.SkipWithError("font not installed");
    return;
  }
  // Read-only mode with no destroy callback leaves the bytes owned by the vector, which must
  // outlive the blob.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* hbFont = hb_font_create(face);
  // One buffer serves all iterations and is cleared at the start of each, whereas BM_Shape builds
  // a new one outside the timed part.
  hb_buffer_t* buffer = hb_buffer_create();
  int64_t glyphs = 0;
  for (auto _ : state) {
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf16(buffer, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    // Shaping needs a direction, script and language; they are derived from the text again each
    // round because clearing the buffer resets them.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(hbFont, buffer, nullptr, 0);
    glyphs += hb_buffer_get_length(buffer);
  }
  state.counters["glyphs"] = benchmark::Counter(static_cast<double>(glyphs), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  hb_buffer_destroy(buffer);
  hb_font_destroy(hbFont);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}
BENCHMARK(BM_PeerShape)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
#endif

// range(0) picks the script and range(1) the line width in pixels. The buffer is prepared once
// outside the loop, so only the fitting is timed, and every iteration fits the same buffer again.
void BM_FitParagraph(benchmark::State& state) {
  SystemAllocator a;
  SpaceJustifier policy("en", false);
  // Set before prepared() runs, because preparation receives the policy as well as fitLine.
  policy.lineJustification = kJustifyAllButLast;
  std::vector<uint16_t> text = paragraph(static_cast<int>(state.range(0)));
  LayoutBuffer* b = prepared(&a, text, policy);
  // 300 pixels become 614400 units, room for 42 letters of 7 pixels (294) but not 43.
  int32_t width = static_cast<int32_t>(state.range(1)) * 2048;
  int64_t lines = 0;
  for (auto _ : state) {
    int32_t end = b->count;
    for (int32_t start = 0; start < end;) {
      LineFitResult r{};
      // The range end is replaced by the returned value and the next line starts at r.lineEnd, so
      // the loop follows the range if fitting moves its end. It finishes once a line ends at or
      // past that end.
      end = fitLine(b, start, end, width, true, 0, &policy, nullptr, nullptr, &r);
      start = r.lineEnd;
      ++lines;
    }
  }
  state.counters["lines"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kAvgIterations);
  // kIsRate divides the lines by the elapsed time and kInvert flips the result, giving seconds per
  // line.
  state.counters["per_line"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  destroyLayoutBuffer(b);
}
BENCHMARK(BM_FitParagraph)->Args({0, 300})->Args({0, 600})->Args({1, 300})->Args({1, 600})->Args({2, 300})->Args({2, 600})->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace bench_text_layout
