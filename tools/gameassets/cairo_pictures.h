// The game's picture paths filled by cairo (quadratics raised to cubics,
// even-odd, each path its colour), the peer of drawPicture in the tests
// and the benchmark.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <vector>

#include "pictures.h"

namespace tq::gameassets {

// A new W x H ARGB32 surface holding the paths; the caller destroys it.
inline cairo_surface_t* cairoPicture(const std::vector<FilledPath>& paths, int w, int h) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  for (const FilledPath& path : paths) {
    cairo_new_path(cr);
    double x = 0, y = 0;
    for (const Segment& s : path.segments) {
      if (s.kind == 0) {
        cairo_close_path(cr);
        cairo_move_to(cr, s.x, s.y);
      } else if (s.kind == 1) {
        cairo_line_to(cr, s.x, s.y);
      } else {
        cairo_curve_to(cr, x + 2.0 / 3 * (s.cx - x), y + 2.0 / 3 * (s.cy - y), s.x + 2.0 / 3 * (s.cx - s.x),
                       s.y + 2.0 / 3 * (s.cy - s.y), s.x, s.y);
      }
      x = s.x;
      y = s.y;
    }
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, ((path.rgb >> 16) & 255) / 255.0, ((path.rgb >> 8) & 255) / 255.0,
                          (path.rgb & 255) / 255.0, path.alpha / 255.0);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

}  // namespace tq::gameassets
