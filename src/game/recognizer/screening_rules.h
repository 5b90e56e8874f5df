#pragma once
// The count tables of the digit 6, 8, 4 and 7 classifiers, whose
// screenings are written as count rules (two or three counts at least 2,
// both 0, a sum too large) and as rejected rows of a count table (each cell
// 0, at least 1, at least 2 or any), over the eight trap counts; and the
// constexpr form of their window rows (classifier_support.h runs them).
//
// Each classifier keeps its own tables as constant data in this form, in the
// order it tests them; the tables are exposed so that tests can walk them.
// Nothing here changes the features.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "game/recognizer/area_features.h"
#include "game/recognizer/classifier_support.h"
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
    case Need::Any:
      return true;
    case Need::Zero:
      return count == 0;
    case Need::AtLeast1:
      return count >= 1;
    case Need::AtLeast2:
      return count >= 2;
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
    case CountRuleKind::AllAtLeast2:
      return all2;
    case CountRuleKind::AllZero:
      return all0;
    case CountRuleKind::SumAbove2:
      return sum > 2;
    case CountRuleKind::SumAbove3:
      return sum > 3;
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

// A row of a window screening (see classifier_support.h): every record of
// `list` must have its centroid in `record` (or in `second`, where given),
// then each window of `empty` must hold none of them.
constexpr support::WindowRow windowRow(RecordList AreaFeatures::*list, Window record,
                                       std::initializer_list<Window> empty) {
  support::WindowRow row{list, true, record, false, {}, 0, {}};
  for (const Window& w : empty) row.empty[row.emptyCount++] = w;
  return row;
}
constexpr support::WindowRow windowRow(RecordList AreaFeatures::*list, Window record,
                                       std::initializer_list<Window> empty, Window second) {
  support::WindowRow row = windowRow(list, record, empty);
  row.hasSecondWindow = true;
  row.secondWindow = second;
  return row;
}

template <size_t N>
inline bool windowsPass(const AreaFeatures& f, int area,
                        const std::array<support::WindowRow, N>& rows) {
  return support::windowsPass(f, area, rows);
}

// The centroid column of a record, formed like support::centroidRow.
inline double centroidColumn(const Record& r) {
  Record columns = r;
  columns[2] = r[1];
  return support::centroidRow(columns);
}
using support::centroidRow;

}  // namespace tq::recognizer::screening
