// What the text engine's tests share: a font read from a file into a
// memory source, and line records written by hand.
#pragma once

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "text/fonts/sfnt/sfnt_font.h"
#include "text/fonts/sfnt/sfnt_source.h"
#include "text/fonts/testing/counting_allocator.h"
#include "text/layout/line_record.h"

namespace tq::text::engine::testing {

inline const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The file's first face; `font` stays null when the file cannot be read.
struct Font {
  fonts::testing::CountingAllocator allocator;
  std::vector<uint8_t> bytes;
  fonts::SfntSource* source = nullptr;
  fonts::SfntFont* font = nullptr;
  explicit Font(const char* path = kDejaVu) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (bytes.empty()) return;
    fonts::EngineErrorCode error = 0;
    uint32_t count = 0;
    source = fonts::createMemorySource(&allocator, &error, bytes.data(), bytes.size(), 0, &count);
    if (source) font = fonts::createSfntFont(&allocator, &error, source, 0);
  }
  ~Font() {
    if (font) fonts::destroySfntFont(font);
    if (source) source->destroy();
  }
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
};

// Opcodes with their operands, replayed as a LineRecord (never freed
// through freeLineRecord: the caller records it names are the test's).
struct HandRecord {
  std::vector<uint8_t> ops;
  std::vector<uint64_t> operands;
  LineRecord record{};
  void op(uint8_t code, std::initializer_list<int64_t> values = {}) {
    ops.push_back(code);
    for (int64_t v : values) operands.push_back(uint64_t(v));
  }
  void font(const void* f) { op(kOpFont, {int64_t(reinterpret_cast<uintptr_t>(f))}); }
  void caller(const uint64_t* c) { op(kOpCaller, {int64_t(reinterpret_cast<uintptr_t>(c))}); }
  void glyph(int32_t id, int32_t x) { op(kOpGlyph, {id, x}); }
  const LineRecord* get() {
    record.opcodes = ops.data();
    record.operands = operands.data();
    record.operandCount = int32_t(operands.size());
    record.opcodeCount = int32_t(ops.size());
    return &record;
  }
};

}  // namespace tq::text::engine::testing
