// Stand-in for the system's string-encoding query on a desktop Linux build.
//
// The runtime asks which legacy encoding the system uses for text that comes
// without one. Desktop Linux has no such setting; the locale's codeset is the
// nearest equivalent, so this maps it onto the same encoding numbers
// (0 Roman, 1 Japanese, 2 traditional Chinese, 3 Korean, 25 simplified
// Chinese). The mapping is the platform floor's (platform/text/code_pages.h),
// which the runtime calls directly.
#pragma once

#include <cstdint>

namespace tq::standin {

using CFStringEncoding = uint32_t;

inline constexpr CFStringEncoding kCFStringEncodingMacRoman = 0;
inline constexpr CFStringEncoding kCFStringEncodingMacJapanese = 1;
inline constexpr CFStringEncoding kCFStringEncodingMacChineseTrad = 2;
inline constexpr CFStringEncoding kCFStringEncodingMacKorean = 3;
inline constexpr CFStringEncoding kCFStringEncodingMacChineseSimp = 25;

// The encoding implied by the process locale's codeset (LC_CTYPE).
CFStringEncoding CFStringGetSystemEncoding();

// Maps a codeset name (as nl_langinfo(CODESET) reports it) to the encoding.
CFStringEncoding encodingForCodeset(const char* codeset);

}  // namespace tq::standin
