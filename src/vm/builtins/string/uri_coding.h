// The global text coders of the script library over UTF-16 units: the URI
// coders (percent-encoded UTF-8) and escape/unescape (percent-encoded
// units). Pure functions, so the player and tests use them without a core.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tq {

// encodeURI (reserved characters kept) and encodeURIComponent: nullopt for
// a lone surrogate (URIError 1052 for the caller).
std::optional<std::u16string> encodeUri(std::u16string_view text, bool component);
// decodeURI (escapes of reserved characters kept as written) and
// decodeURIComponent: nullopt for a malformed escape or UTF-8 sequence. A
// four-byte sequence is accepted only when allowFourBytes (compatibility
// flag 15 of the calling code).
std::optional<std::u16string> decodeUri(std::u16string_view text, bool component, bool allowFourBytes);
std::u16string escapeText(std::u16string_view text);
std::u16string unescapeText(std::u16string_view text);

}  // namespace tq
