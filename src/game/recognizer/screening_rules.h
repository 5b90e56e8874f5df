#pragma once
// The building blocks of the false-positive screening that the digit 6, 8, 4
// and 7 classifiers share: count cells of a count table, the eight trap
// counts of an area, and window tables (a record window every record of a
// list must pass, then windows that must hold none of its records).
//
// Each classifier keeps its own tables as constant data in this form, in the
// order it tests them; the tables are exposed so that tests can walk them.
// Nothing here changes the features.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "game/recognizer/area_features.h"
#include "game/recognizer/feature_questions.h"

// Everything sits in its own namespace so that it cannot meet a helper of
// the same name from another classifier file in a unity batch.
namespace tq::recognizer::screening {

// The eight trap lists in the order every count table names them:
// L, R, T, B, LT, RB, RT, LB.
enum TrapSide : uint8_t { kL, kR, kT, kB, kLT, kRB, kRT, kLB };
inline constexpr std::array<RecordList AreaFeatures::*, 8> kTrapLists = {
    &AreaFeatures::mGrL,  &AreaFeatures::mGrR,  &AreaFeatures::mGrT,  &AreaFeatures::mGrB,
    &AreaFeatures::mGrLT, &AreaFeatures::mGrRB, &AreaFeatures::mGrRT, &AreaFeatures::mGrLB};

using TrapCounts = std::array<uint32_t, 8>;

// The counts (lengths) of the eight trap lists, read in table order.
inline TrapCounts trapCounts(const AreaFeatures& f) {
  TrapCounts c;
  for (size_t i = 0; i < 8; ++i) c[i] = static_cast<uint32_t>((f.*kTrapLists[i]).size());
  return c;
}

// One cell of a count table: what the count must be for the row to match.
enum class Need : uint8_t {
  Any,       // any count
  Zero,      // an empty list
  AtLeast1,  // at least one record
  AtLeast2,  // at least two records
};

inline constexpr bool needHolds(Need need, uint32_t count) {
  switch (need) {
    case Need::Any: return true;
    case Need::Zero: return count == 0;
    case Need::AtLeast1: return count >= 1;
    case Need::AtLeast2: return count >= 2;
  }
  return false;
}

// A row of a count table over the eight trap counts.
struct CountRow {
  std::array<Need, 8> cells;
};

inline constexpr bool rowMatches(const CountRow& row, const TrapCounts& c) {
  for (size_t i = 0; i < 8; ++i)
    if (!needHolds(row.cells[i], c[i])) return false;
  return true;
}

template <size_t N>
inline constexpr bool anyRowMatches(const std::array<CountRow, N>& rows, const TrapCounts& c) {
  for (const CountRow& row : rows)
    if (rowMatches(row, c)) return true;
  return false;
}

// A count rule over two or three trap counts; it fires (rejects) when:
enum class CountRuleKind : uint8_t {
  AllAtLeast2,  // every count named is at least 2
  AllZero,      // every count named is 0
  SumAbove2,    // the counts add up to more than 2
  SumAbove3,    // the counts add up to more than 3
};

struct CountRule {
  CountRuleKind kind;
  uint8_t size;  // 2 or 3 lists
  std::array<TrapSide, 3> lists;
};

inline constexpr CountRule pairRule(CountRuleKind kind, TrapSide a, TrapSide b) {
  return CountRule{kind, 2, {a, b, a}};
}
inline constexpr CountRule tripleRule(CountRuleKind kind, TrapSide a, TrapSide b, TrapSide c) {
  return CountRule{kind, 3, {a, b, c}};
}

inline constexpr bool ruleFires(const CountRule& rule, const TrapCounts& c) {
  bool all2 = true, all0 = true;
  double sum = 0;  // counts add as Numbers
  for (size_t i = 0; i < rule.size; ++i) {
    uint32_t v = c[rule.lists[i]];
    all2 = all2 && v >= 2;
    all0 = all0 && v == 0;
    sum += static_cast<double>(v);
  }
  switch (rule.kind) {
    case CountRuleKind::AllAtLeast2: return all2;
    case CountRuleKind::AllZero: return all0;
    case CountRuleKind::SumAbove2: return sum > 2;
    case CountRuleKind::SumAbove3: return sum > 3;
  }
  return false;
}

template <size_t N>
inline constexpr bool anyRuleFires(const std::array<CountRule, N>& rules, const TrapCounts& c) {
  for (const CountRule& rule : rules)
    if (ruleFires(rule, c)) return true;
  return false;
}

// The count signature as eight bits, bit i set when list i (table order) has
// a record: the form tests use to walk all 256 signatures.
inline constexpr TrapCounts countsOfSignature(unsigned signature) {
  TrapCounts c{};
  for (size_t i = 0; i < 8; ++i) c[i] = (signature >> i) & 1u;
  return c;
}

// One row of a window table. Every record of `list`, in list order, must
// pass `record` (or, where `hasAlternate`, `alternate` when it fails
// `record`); the first that fails rejects. Then each of the first
// `emptyCount` windows of `empty`, in order, must count no record.
struct WindowRule {
  RecordList AreaFeatures::* list;
  Window record;
  uint8_t emptyCount;
  std::array<Window, 4> empty;
  bool hasAlternate = false;
  Window alternate{};
};

// True when every rule of the table passes, tested in table order and
// stopping at the first failure. An empty list skips its record tests but
// still makes its empty-window counts.
template <size_t N>
inline bool passesWindowRules(const AreaFeatures& f, int area, const std::array<WindowRule, N>& rules) {
  for (const WindowRule& rule : rules) {
    const RecordList& list = f.*rule.list;
    for (const Record& r : list) {
      if (inWindow(f, area, r, rule.record)) continue;
      if (rule.hasAlternate && inWindow(f, area, r, rule.alternate)) continue;
      return false;
    }
    for (size_t k = 0; k < rule.emptyCount; ++k)
      if (countInWindow(f, area, list, rule.empty[k]) > 0) return false;
  }
  return true;
}

// The bend measure as the classifiers take it: the area's own for areas 1
// to 3, NaN (every comparison false) for any other area.
inline double bendOfArea(const AreaFeatures& f, int area) {
  return area >= 1 && area <= 3 ? f.bend : std::numeric_limits<double>::quiet_NaN();
}

// Centroid column and row of a record, as floating-point divisions (a cell
// count of 0 gives an infinity or NaN).
inline double centroidColumn(const Record& r) {
  return static_cast<double>(r[1]) / static_cast<double>(r[0]);
}
inline double centroidRow(const Record& r) {
  return static_cast<double>(r[2]) / static_cast<double>(r[0]);
}

}  // namespace tq::recognizer::screening
