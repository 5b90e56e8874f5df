// Failure sites and module numbers of the layout engine's error words.
// Tests compare module and kind only.
#pragma once

#include <cstdint>

namespace tq::text {

enum LayoutModule : int32_t {
  kModLayoutBuffer = 60,
  kModBidi = 61,
  kModAnalysis = 62,
  kModFitting = 63,
  kModLineRecord = 64,
  kModShaping = 65,
};

enum class LayoutSite : int32_t {
  CreateBuffer = 0x601,
  ReserveEntries = 0x602,
  AppendDecode = 0x603,
  MakeExtension = 0x604,
  WrapGroupDepth = 0x605,
  WrapGroupAlloc = 0x606,
  ComponentMap = 0x607,
  ReplaceRange = 0x608,
  BoundaryCache = 0x609,
  BadRange = 0x60A,
  BidiArrays = 0x611,
  FitAlloc = 0x621,
  RecordAlloc = 0x631,
  ShapeRange = 0x651,
};

}  // namespace tq::text
