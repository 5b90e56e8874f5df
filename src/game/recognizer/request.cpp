// Reading a request and answering it. The whole list is checked before
// anything is drawn, so a request costs time linear in its points and a
// damaged one never writes outside a grid.
#include "game/recognizer/request.h"

#include <cmath>
#include <string>

#include "game/recognizer/script_numbers.h"

namespace tq::recognizer {

namespace {

std::string recordText(size_t i) { return "area " + std::to_string(i); }

}  // namespace

// Checks the recorded points against the placement worked out from the tight box; the first bad
// stroke ends the check, and `error` is written only then.
bool strokesReadable(const Area& area, std::string* error) {
  const Placement at = placementOf(area.left, area.top, area.right, area.bottom);
  size_t index = 0;
  for (const Stroke& stroke : *area.strokes) {
    const std::string which = "stroke " + std::to_string(index++);
    if (!stroke.isNumberVector) {
      *error = which + " is not a number vector";
      return false;
    }
    const std::vector<double>& v = stroke.values;
    if (v.empty() || v.size() % 2 != 0) {
      *error = which + " has " + std::to_string(v.size()) + " values, not a non-zero even number";
      return false;
    }
    for (size_t j = 0; j < v.size(); j += 2) {
      const double x = v[j], y = v[j + 1];
      // Has to come before the distance test: fmax ignores a NaN operand, so a NaN coordinate
      // would look 0 outside the box.
      if (!std::isfinite(x) || !std::isfinite(y)) {
        *error = which + " has a coordinate that is not a finite number";
        return false;
      }
      const double outX = std::fmax(std::fmax(area.left - x, x - area.right), 0.0);
      const double outY = std::fmax(std::fmax(area.top - y, y - area.bottom), 0.0);
      // A zero-sized box has an infinite scale; a point on it is 0 cells out.
      if (outX * at.scale > 1 || outY * at.scale > 1) {
        *error = which + " has a point more than a grid cell outside its box";
        return false;
      }
      // Widened to 64 bits so that adding the offset cannot overflow.
      const int64_t c = int64_t(toInt32((x - area.left) * at.scale)) + at.columnOffset;
      const int64_t r = int64_t(toInt32((y - area.top) * at.scale)) + at.rowOffset;
      // Still needed after the one-cell tolerance: on the limiting axis the offset is 0, so a
      // point a full cell below the box would land in row 48.
      if (c < 0 || c >= kGridColumns || r < 0 || r >= kGridRows) {
        *error = which + " has a point outside the grid";
        return false;
      }
    }
  }
  return true;
}

// Success shows only in an empty `error`, since an empty request also gives an empty list. The
// areas point at the request's strokes, so the request must outlive them.
std::vector<Area> readAreas(const RawRequest& request, std::string* error) {
  error->clear();
  std::vector<Area> areas;
  if (!request.isArray) {
    *error = "the message is not an area list";
    return {};
  }
  areas.reserve(request.records.size());
  for (size_t i = 0; i < request.records.size(); ++i) {
    const RawRecord& r = request.records[i];
    if (!r.isArray || r.length != 6) {
      *error = recordText(i) + " is not a six-element Array";
      return {};
    }
    if (!r.strokesAreArray) {
      *error = recordText(i) + " has no stroke Array";
      return {};
    }
    for (int k = 0; k < 4; ++k) {
      if (!r.boxIsNumber[k] || !std::isfinite(r.box[k])) {
        *error = recordText(i) + " has a box value that is not a finite number";
        return {};
      }
    }
    Area a;
    a.strokes = &r.strokes;
    a.record = int32_t(i);
    a.padded = r.box;
    a.left = r.box[0] + kBoxPadding;
    a.top = r.box[1] + kBoxPadding;
    a.right = r.box[2] - kBoxPadding;
    a.bottom = r.box[3] - kBoxPadding;
    // Equal edges pass, because a straight vertical or horizontal stroke has a tight box of zero
    // width or height.
    if (!(a.right >= a.left) || !(a.bottom >= a.top)) {
      *error = recordText(i) + " has a reversed box";
      return {};
    }
    std::string why;
    if (!strokesReadable(a, &why)) {
      *error = recordText(i) + ": " + why;
      return {};
    }
    areas.push_back(a);
  }
  return areas;
}

// Only the first area can be the minus sign. The list changes only when every test passes.
int32_t ab(std::vector<Area>& areas, const TraceSink& trace) {
  const size_t n = areas.size();
  if (n < 2) {
    trace("Exit M: 001");
    return -1;
  }
  const Area& m = areas[0];
  const double width = m.right - m.left, height = m.bottom - m.top;
  if (width == 0) {
    trace("Exit M: 002");
    return -1;
  }
  if (height / width > 0.3) {
    trace("Exit M: 003");
    return -1;
  }
  size_t k = 0;
  if (n >= 3) {
    // Looks for the area that starts lowest below the candidate's middle; k stays 0 if none does.
    // When that is area 1, area 2 serves as the height reference instead.
    double c = (m.padded[1] + m.padded[3]) / 2;
    for (size_t i = 1; i < n; ++i) {
      if (areas[i].top > c) {
        c = areas[i].top;
        k = i;
      }
    }
  }
  const Area& ref = (n >= 3 && k == 1) ? areas[2] : areas[1];
  // The candidate must lie within the middle 70 percent of the reference: for one from 100 to 200,
  // between 115 and 185.
  const double z = 0.15 * (ref.bottom - ref.top);
  if (m.top < ref.top + z || m.bottom > ref.bottom - z) {
    trace("Exit M: 004");
    return -1;
  }
  areas.erase(areas.begin());
  return 1;
}

// Borrows the strokes without copying them. Grid, bend and digit are left as they are, so mf has
// to run before a slot is loaded again.
void loadArea(WorkerState& s, int slot, const Area& area) {
  AreaSlot& target = s.slots[slot];
  target.strokes = std::span<const Stroke>(*area.strokes);
  target.source = area.record;
  target.count = int32_t(area.strokes->size());
  target.left = area.left;
  target.top = area.top;
  target.right = area.right;
  target.bottom = area.bottom;
}

namespace {

std::string scriptErrorText(int32_t error) {
  return "classifying raised Error #" + std::to_string(error);
}

}  // namespace

// Takes the area with the lowest centre as candidate, tests its position and height, and then
// classifies it. The index returned counts in the list as passed in, after any minus sign was
// removed: "-40.25" gives 2.
int32_t aa(WorkerState& s, std::vector<Area>& areas, const TraceSink& trace, std::string* error) {
  const size_t n = areas.size();
  if (n < 2) {
    trace("Exit C: 001");
    return -1;
  }
  size_t sep = 0;
  double lowest = -10000;
  for (size_t i = 0; i < n; ++i) {
    const double centre = (areas[i].padded[1] + areas[i].padded[3]) / 2;
    // The strict comparison keeps the first of several equally low areas.
    if (centre > lowest) {
      lowest = centre;
      sep = i;
    }
  }
  double tops = 0, bottoms = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i == sep) continue;
    tops += areas[i].top;
    bottoms += areas[i].bottom;
  }
  const double meanTop = tops / double(n - 1), meanBottom = bottoms / double(n - 1);
  const double meanHeight = meanBottom - meanTop;
  const Area& c = areas[sep];
  // With the other areas averaging 100 to 200, the candidate must start at 160 or lower down and
  // be at most 50 high.
  if (c.top < meanBottom - 0.4 * meanHeight) {
    trace("Exit C: 002");
    return -1;
  }
  if (c.bottom - c.top > 0.5 * meanHeight) {
    trace("Exit C: 003");
    return -1;
  }
  // Slot 0 is only borrowed here; answerRequest resets all slots again before it loads the digits.
  mf(s);
  loadArea(s, 0, c);
  mc(s);
  if (const int32_t raised = mb(s); raised != 0) {
    *error = scriptErrorText(raised);
    return -1;
  }
  const int32_t d = s.slots[0].digit;
  // Other results pass, including 1 and kNotADigit, since a separator need not read as a digit.
  if (d == 2 || d == 3 || d == 4 || d == 5 || d == 8) {
    trace("Exit C: 005");
    return -1;
  }
  areas.erase(areas.begin() + std::ptrdiff_t(sep));
  return int32_t(sep);
}

Reply nothingWaitingReply() {
  Reply r;
  r.fill(-1);
  r[0] = kNotADigit;
  r[1] = kNotADigit;
  return r;
}

Answer answerRequest(WorkerState& s, const RawRequest& request, const TraceSink& trace) {
  Answer out;
  out.reply.fill(-1);
  // Elements written before the failure stay, so 7 and 8 keep the results of the two list tests.
  auto unreadable = [&](std::string why) {
    out.reply[0] = kNotADigit;
    out.reply[1] = kNotADigit;
    out.error = std::move(why);
    return out;
  };
  std::vector<Area> areas = readAreas(request, &out.error);
  if (!out.error.empty()) return unreadable(out.error);
  // The minus test goes first because it removes its area, and the separator test should see only
  // what remains.
  out.reply[7] = ab(areas, trace);
  std::string error;
  out.reply[8] = aa(s, areas, trace, &error);
  if (!error.empty()) return unreadable(error);
  const size_t n = areas.size();
  // Counted after both removals, so eight areas can still pass if one is a minus and one a
  // separator. The limit also keeps digits in elements 1 to 6, clear of 7 and 8.
  if (n > kMostAreas) {
    out.reply[0] = kNotADigit;
    out.reply[1] = kNotADigit;
    return out;
  }
  for (size_t group = 0; group * 3 < n; ++group) {
    // Resetting for each group keeps a short one clean: with four areas, the second group loads
    // only slot 0, and slots 1 and 2 must not keep the first group's strokes.
    mf(s);
    for (size_t k = 0; k < 3 && group * 3 + k < n; ++k) loadArea(s, int(k), areas[group * 3 + k]);
    mc(s);
    if (const int32_t raised = mb(s); raised != 0) return unreadable(scriptErrorText(raised));
    for (size_t k = 0; k < 3; ++k) {
      const int32_t d = s.slots[k].digit;
      if (d == kNoStrokes) continue;
      out.reply[1 + group * 3 + k] = d;
      // One unread area marks the whole reply in element 0, but the others are still reported: a 2
      // followed by a scribble gives 10, 2, 10.
      if (d == kNotADigit) out.reply[0] = kNotADigit;
    }
  }
  return out;
}

}  // namespace tq::recognizer
