// Page images decoded by the runtime's own codecs (PNG, GIF, JPEG), for the
// web view's image callback: premultiplied ARGB words, at most 8192 pixels a
// side (larger images show as absent).
#pragma once

#include <optional>
#include <string>

#include "standin/webkit/web_view.h"

namespace tq::ios {

std::optional<standin::webkit::WebImage> decodeWebImage(const std::string& bytes);

}  // namespace tq::ios
