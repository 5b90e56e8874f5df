/*
 * Turns a linked list of raster edges into move, line and curve commands, one run per distinct
 * fill. The edges are first copied into an array in drawing order, whose indices then order the
 * edges inside a run and break ties between fills. For each fill, a count of unspent uses per edge
 * sits beside hash maps from end points to edges, and chains grow by spending uses until none are
 * left. Points join only when their coordinates are exactly equal.
 */
#include "render/drawing/drawing_rebuild.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <queue>
#include <tuple>
#include <unordered_map>

#include "render/raster/fill_source.h"

namespace tq {

namespace {

// A copy of one list edge, so the list may be freed after the rebuild; the fill pointers are
// borrowed and passed on to the runs.
struct EdgeRecord {
  SPOINT start, control, end;
  bool straight = true;
  const FillSource* fill[2] = {nullptr, nullptr};
  int32_t width = 0;
  uint8_t rule = kRuleEvenOdd;
};

uint64_t keyOf(SPOINT p) {
  // Narrowing y to 32 bits first keeps a negative y from sign-extending over x: (1, -1) gives
  // 0x00000001ffffffff.
  return uint64_t(uint32_t(p.x)) << 32 | uint32_t(p.y);
}

using PointIndex = std::unordered_map<uint64_t, std::vector<uint32_t>>;

// The first edge of `at` still carrying the fill.
int64_t firstUnused(const PointIndex& index, SPOINT at, const std::vector<uint8_t>& uses) {
  auto it = index.find(keyOf(at));
  if (it == index.end()) return -1;
  // Indices were added in ascending order, so the earliest drawn edge wins. They count within the
  // current fill's edges, as uses does, not within all records.
  for (uint32_t i : it->second)
    if (uses[i]) return i;
  return -1;
}

}  // namespace

void rebuildPaths(const RasterEdge* edges, RebuiltPaths& out) {
  out.runs.clear();
  out.commands.clear();
  out.points.clear();
  std::vector<EdgeRecord> records;
  for (const RasterEdge* e = edges; e; e = e->next) {
    EdgeRecord r;
    r.start = {e->x1, e->y1};
    r.control = {e->cx, e->cy};
    r.end = {e->x2, e->y2};
    r.straight = e->straight;
    r.fill[0] = e->fill0;
    r.fill[1] = e->fill1;
    r.width = e->widthWord;
    r.rule = e->rule;
    records.push_back(r);
  }
  // The list holds the last edge built first.
  std::reverse(records.begin(), records.end());

  // The fills, smallest order key first (ties: the first used).
  using Entry = std::tuple<uint32_t, uint32_t, const FillSource*>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
  {
    std::unordered_map<const FillSource*, bool> seen;
    for (uint32_t i = 0; i < records.size(); ++i)
      for (const FillSource* f : records[i].fill)
        if (f && seen.emplace(f, true).second) heap.emplace(f->orderKey & 0xffff, i, f);
  }

  while (!heap.empty()) {
    const FillSource* fill = std::get<2>(heap.top());
    heap.pop();
    // This fill's edges, each as many times as it has the fill on a side.
    std::vector<uint32_t> mine;
    std::vector<uint8_t> uses;
    RebuiltRun run;
    run.fill = fill;
    for (uint32_t i = 0; i < records.size(); ++i) {
      const EdgeRecord& r = records[i];
      const uint8_t n = uint8_t((r.fill[0] == fill) + (r.fill[1] == fill));
      if (!n) continue;
      mine.push_back(i);
      uses.push_back(n);
      if (r.width > 0) {
        run.line = true;
        run.width = std::max(run.width, r.width);
      }
      if (r.rule == kRuleNonZero) run.nonZero = true;
    }
    if (run.line) run.nonZero = false;
    const bool keepDirection = run.line || run.nonZero;
    PointIndex starts, ends;
    for (uint32_t k = 0; k < mine.size(); ++k) {
      starts[keyOf(records[mine[k]].start)].push_back(k);
      ends[keyOf(records[mine[k]].end)].push_back(k);
    }
    run.commandStart = uint32_t(out.commands.size());
    run.pointStart = uint32_t(out.points.size());
    uint32_t next = 0;
    while (true) {
      while (next < mine.size() && !uses[next]) ++next;
      if (next == mine.size()) break;
      // The chain: local edge indices, each with whether it runs reversed.
      std::deque<std::pair<uint32_t, bool>> chain{{next, false}};
      // Spent before the search, so an edge whose two ends coincide cannot follow itself on a
      // single use.
      --uses[next];
      auto endOf = [&](const std::pair<uint32_t, bool>& c) {
        const EdgeRecord& r = records[mine[c.first]];
        return c.second ? r.start : r.end;
      };
      while (true) {
        const SPOINT at = endOf(chain.back());
        int64_t k = firstUnused(starts, at, uses);
        bool reversed = false;
        // A forward edge is preferred to a reversed one. A lone edge from (100,0) to (200,0) with
        // the fill on both sides goes out, then finds itself in ends and comes back: move, line,
        // line.
        if (k < 0 && !keepDirection) {
          k = firstUnused(ends, at, uses);
          reversed = true;
        }
        if (k < 0) break;
        --uses[k];
        chain.emplace_back(uint32_t(k), reversed);
      }
      // An open stroke first goes back to the edge its earliest edge
      // continues (a closed one keeps its start).
      if (run.line && endOf(chain.back()) != records[mine[chain.front().first]].start) {
        // If (10,0)-(20,0) was drawn before (0,0)-(10,0), the chain began at the former; the
        // latter is put in front and the move goes to (0,0). Each step spends a use, so the loop
        // ends.
        for (int64_t k;
             (k = firstUnused(ends, records[mine[chain.front().first]].start, uses)) >= 0;) {
          --uses[k];
          chain.emplace_front(uint32_t(k), false);
        }
      }
      const std::pair<uint32_t, bool>& head = chain.front();
      const EdgeRecord& first = records[mine[head.first]];
      out.commands.push_back(RebuiltPaths::kMove);
      out.points.push_back(head.second ? first.end : first.start);
      for (const auto& c : chain) {
        const EdgeRecord& r = records[mine[c.first]];
        if (r.straight) {
          out.commands.push_back(RebuiltPaths::kLine);
        } else {
          out.commands.push_back(RebuiltPaths::kCurve);
          // A quadratic's control point is the same in both directions; only the anchor depends on
          // reversal.
          out.points.push_back(r.control);
        }
        out.points.push_back(c.second ? r.start : r.end);
      }
    }
    run.commandEnd = uint32_t(out.commands.size());
    run.pointEnd = uint32_t(out.points.size());
    out.runs.push_back(run);
  }
}

}  // namespace tq
