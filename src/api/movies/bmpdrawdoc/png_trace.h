// Shared by the document bodies (included after their generated headers).
#pragma once

namespace bmpdrawdoc::impl {

// Traces `what` and the PNG of the whole bitmap as one line of hex digits,
// for the test to decode with libpng (defined in Doc.cpp).
void tracePng(pc::Frame& f, pc::StrLit what, NN<api::glint_display::BitmapData> b);

}  // namespace bmpdrawdoc::impl
