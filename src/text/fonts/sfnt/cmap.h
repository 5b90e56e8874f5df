// Character to glyph mapping: the cmap header, one subtable reader per
// supported format (0, 2, 4, 6, 8, 10, 12) and the format 14 variation
// subtable. A subtable keeps a view locked on its bytes and reads through a
// memory table over that view, so every read stays inside the subtable.
// Errors: module 5 (kind 1 allocation, 3 null argument, 4 unsupported
// format, 6 subtable longer than the table, 7 bad header).
#pragma once

#include <atomic>
#include <cstdint>

#include "text/fonts/sfnt/sfnt_source.h"

namespace tq::fonts {

struct CmapRecord {
  uint32_t offset;
  uint32_t format;
};

struct CmapIndex {
  EngineAllocator* allocator = nullptr;
  SfntTable* table = nullptr;
  int32_t recordCount = 0;
  CmapRecord* records = nullptr;
};

struct CmapSubtable;
using CmapLookupFn = uint32_t (*)(CmapSubtable* subtable, EngineErrorCode* error, uint32_t code);

struct CmapSubtable {
  CmapLookupFn lookup = nullptr;
  SfntTableView view;
  SfntTable* reader = nullptr;
  SfntTable* cmap = nullptr;  // the table the view is locked on
  EngineAllocator* allocator = nullptr;
  uint64_t length = 0;
  uint64_t offset = 0;
  uint32_t format = 0;
  int32_t param[3] = {0, 0, 0};
  // Format 12 whose groups all lie inside the view, each ordered and after
  // the one before: looked up straight from the bytes, starting at the group
  // the last lookup ended in (text runs in few scripts). Null otherwise.
  const uint8_t* orderedGroups = nullptr;
  std::atomic<uint32_t> lastGroup{0};  // a hint only, raced harmlessly
};

struct CmapVariationSubtable {
  SfntTableView view;
  SfntTable* reader = nullptr;
  SfntTable* cmap = nullptr;
  EngineAllocator* allocator = nullptr;
  uint64_t length = 0;
  uint64_t offset = 0;
};

CmapIndex* createCmapIndex(EngineAllocator* allocator, EngineErrorCode* error, SfntTable* cmapTable);
void destroyCmapIndex(CmapIndex* index);
// Record index (−1 when absent or on error); the last matching record wins.
int32_t findEncodingRecord(CmapIndex* index, EngineErrorCode* error, uint32_t platformId, uint32_t encodingId);
CmapSubtable* createCmapSubtable(CmapIndex* index, EngineErrorCode* error, int32_t recordIndex);
void destroyCmapSubtable(CmapSubtable* subtable);
inline uint32_t cmapLookup(CmapSubtable* subtable, EngineErrorCode* error, uint32_t code) {
  return subtable->lookup(subtable, error, code);
}

CmapVariationSubtable* createVariationSubtable(CmapIndex* index, EngineErrorCode* error, int32_t recordIndex);
void destroyVariationSubtable(CmapVariationSubtable* variation);
// visitor(context, selector, glyph, isDefault) returns 0 to stop.
using CmapVariationVisitor = int32_t (*)(void* context, uint32_t selector, uint32_t glyph, int32_t isDefault);
void variationEnumerate(CmapVariationSubtable* variation, EngineErrorCode* error, CmapSubtable* mainSubtable,
                        uint32_t code, CmapVariationVisitor visitor, void* context);
uint32_t variationLookup(CmapVariationSubtable* variation, EngineErrorCode* error, CmapSubtable* mainSubtable,
                         uint32_t code, uint32_t selector);

}  // namespace tq::fonts
