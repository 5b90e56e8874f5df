// Shape and morph shape definitions for tests, fuzz seeds and tools: fill
// and line style arrays in every line-style form (0: width and colour; 1:
// one flags byte; 2: a flags word with miter limit and fill), shape records
// with moves, style changes, new style arrays, straight edges in their
// horizontal, vertical and general forms, curves, and the count escapes.
// Like the rest of the writer it shares nothing with the player's reader;
// nothing is checked, so wrong definitions are as easy to make as right ones.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "movie_writer.h"

namespace tq::moviewriter {

// One fill style. Colours are 0xRRGGBBAA.
struct ShapeFill {
  uint8_t type = 0x00;  // 0 solid; 0x10, 0x12, 0x13 gradient; 0x40-0x43 bitmap; anything else raw
  uint32_t rgba = 0xff0000ff;
  TagBody::Matrix matrix;
  uint8_t spreadAndInterpolation = 0;  // the byte's high nibble: spread << 2 | interpolation
  std::vector<std::pair<uint8_t, uint32_t>> stops;  // ratio, colour
  int16_t focal = 0;                                // 8.8, type 0x13 only
  uint16_t bitmapId = 0;

  static ShapeFill solid(uint32_t rgba) { return ShapeFill{0, rgba, {}, 0, {}, 0, 0}; }
};

// One line style. flags is the whole flags word (form 1 writes its low
// byte); the miter limit is written when the join bits say miter.
struct ShapeLine {
  uint16_t width = 20;
  uint32_t rgba = 0x000000ff;
  uint16_t flags = 0;
  uint16_t miterLimit = 0x300;
  std::optional<ShapeFill> fill;  // written when flags bit 3 is set
};

struct ShapeStyles {
  std::vector<ShapeFill> fills;
  std::vector<ShapeLine> lines;
  // Write the counts with the 0xFF escape even when they are small.
  bool escapeFillCount = false;
  bool escapeLineCount = false;
};

struct MorphStyles {
  std::vector<std::pair<ShapeFill, ShapeFill>> fills;  // start, end (the start's type)
  std::vector<std::pair<ShapeLine, ShapeLine>> lines;  // start, end (the start's flags)
};

// The line style form and colour width a definition tag uses.
struct ShapeForm {
  bool alpha = true;
  int lineForm = 0;  // 0, 1 or 2
  static ShapeForm forTag(int tagCode);
};

void writeShapeFill(TagBody& out, const ShapeFill& f, bool alpha);
void writeShapeStyles(TagBody& out, const ShapeStyles& s, ShapeForm form);
void writeMorphFill(TagBody& out, const ShapeFill& start, const ShapeFill& end);
void writeMorphStyles(TagBody& out, const MorphStyles& s, ShapeForm form);

// Shape records after a style array: the index-width byte, then records.
class ShapeRecords {
 public:
  ShapeRecords(int fillBits, int lineBits);
  // A style change; -1 leaves a style unchanged. A move needing 32 bits
  // throws std::invalid_argument (the width field holds 31).
  ShapeRecords& change(std::optional<std::pair<int32_t, int32_t>> moveTo, int fill0 = -1,
                       int fill1 = -1, int line = -1);
  ShapeRecords& moveTo(int32_t x, int32_t y) { return change(std::make_pair(x, y)); }
  // A style change that brings new style arrays and index widths.
  ShapeRecords& newStyles(const ShapeStyles& s, ShapeForm form, int fillBits, int lineBits,
                          std::optional<std::pair<int32_t, int32_t>> moveTo = std::nullopt,
                          int fill0 = -1, int fill1 = -1, int line = -1);
  // A straight edge: horizontal or vertical form when one delta is 0, else
  // general; minBits forces a wider field (at most 17). An edge's deltas
  // fit 17 bits (up to 65,535 twips): a longer edge is written as equal
  // edges that fit, a longer curve as halves of halves, their twips adding
  // up to the whole. (A morph pairs its start and end edges one by one:
  // there a long edge is best written as the same count of shorter edges
  // on both sides.)
  ShapeRecords& line(int32_t dx, int32_t dy, int minBits = 2);
  ShapeRecords& curve(int32_t controlDx, int32_t controlDy, int32_t anchorDx, int32_t anchorDy);
  ShapeRecords& end();
  // Raw bits, for hostile records.
  ShapeRecords& bits(uint32_t value, int width);
  std::vector<uint8_t> finish();

 private:
  static constexpr int kEdgeBits = 17;  // 2 + the 4-bit field's 15
  static constexpr int64_t kEdgeMax = (int64_t(1) << (kEdgeBits - 1)) - 1;
  void writeLine(int32_t dx, int32_t dy, int minBits);
  void writeCurve(int64_t cx, int64_t cy, int64_t ax, int64_t ay);

  std::vector<uint8_t> out_;
  BitWriter w_;
  int fillBits_, lineBits_;
};

struct ShapeBounds {
  int32_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
};

// A shape definition body (tags 2, 22, 32, 83): id, bounds, (83: edge
// bounds and the flags byte), styles, records.
std::vector<uint8_t> shapeDefinition(uint16_t id, int tagCode, ShapeBounds bounds,
                                     const ShapeStyles& styles, ShapeRecords& records,
                                     uint8_t flags = 0);
// A morph definition body (tags 46, 84): id, both bounds, (84: both edge
// bounds and the flags byte), the end-edge offset, styles, start records,
// end records. offsetOverride replaces the true offset.
std::vector<uint8_t> morphDefinition(uint16_t id, int tagCode, ShapeBounds start, ShapeBounds end,
                                     const MorphStyles& styles, ShapeRecords& startRecords,
                                     ShapeRecords& endRecords,
                                     std::optional<uint32_t> offsetOverride = std::nullopt);

}  // namespace tq::moviewriter
