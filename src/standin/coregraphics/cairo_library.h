// The cairo entries the bitmap contexts, the web view's painter and the
// text controls call, opened the first time one of them draws or measures.
// Linking cairo into every program made each start load it and the X
// libraries it pulls in (and slowed every later symbol lookup, the GL
// driver's among them), though most runs never make a bitmap context.
#pragma once

#include <cairo-ft.h>
#include <cairo.h>

namespace tq::standin::coregraphics {

// Named without the "cairo_" prefix (cairoApi().create(surface)).
#define TQ_CAIRO_ENTRIES(X)          \
  X(arc)                             \
  X(clip)                            \
  X(create)                          \
  X(destroy)                         \
  X(fill)                            \
  X(font_extents)                    \
  X(font_face_destroy)               \
  X(font_face_set_user_data)         \
  X(ft_font_face_create_for_ft_face) \
  X(get_source)                      \
  X(get_target)                      \
  X(image_surface_create)            \
  X(image_surface_create_for_data)   \
  X(image_surface_get_data)          \
  X(image_surface_get_stride)        \
  X(matrix_init)                     \
  X(matrix_init_translate)           \
  X(matrix_invert)                   \
  X(matrix_multiply)                 \
  X(matrix_scale)                    \
  X(move_to)                         \
  X(paint)                           \
  X(pattern_create_for_surface)      \
  X(pattern_destroy)                 \
  X(pattern_set_extend)              \
  X(pattern_set_filter)              \
  X(pattern_set_matrix)              \
  X(rectangle)                       \
  X(restore)                         \
  X(save)                            \
  X(scale)                           \
  X(select_font_face)                \
  X(set_font_face)                   \
  X(set_font_size)                   \
  X(set_line_width)                  \
  X(set_matrix)                      \
  X(set_operator)                    \
  X(set_source)                      \
  X(set_source_rgb)                  \
  X(set_source_rgba)                 \
  X(set_source_surface)              \
  X(show_glyphs)                     \
  X(show_text)                       \
  X(stroke)                          \
  X(surface_destroy)                 \
  X(surface_flush)                   \
  X(surface_mark_dirty)              \
  X(surface_status)                  \
  X(text_extents)                    \
  X(translate)

struct CairoEntries {
#define TQ_CAIRO_MEMBER(name) decltype(&::cairo_##name) name = nullptr;
  TQ_CAIRO_ENTRIES(TQ_CAIRO_MEMBER)
#undef TQ_CAIRO_MEMBER
};

// The entries, from the library of the ABI built against (opened once,
// thread-safe, kept to the end of the process); null when it cannot be
// opened or lacks an entry: no bitmap context or image can then be made, a
// web view draws nothing and measures every text as empty.
const CairoEntries* cairoEntries();

// The entries where something already made with them (a context, a
// surface) shows the library is open.
inline const CairoEntries& cairoApi() {
  return *cairoEntries();
}

}  // namespace tq::standin::coregraphics
