// Percent-decoding and the path part of file URLs over arbitrary text. An
// encoded path decodes back to itself, and no path that comes out of a URL
// holds a NUL (the system would read only the text before it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "platform/files/file_url.h"

namespace {

using tq::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::string decoded = tq::percentDecode(text);
  check(decoded.size() <= text.size());
  if (text.find('%') == std::string::npos) check(decoded == text);

  const std::string encoded = tq::encodeFilePath(text);
  for (char c : encoded) check(c > 0x20 && c < 0x7F);
  check(tq::percentDecode(encoded) == text);

  std::string path = "unchanged";
  if (tq::urlPathPart(text, &path)) {
    check(path.find('\0') == std::string::npos);
  } else {
    check(path.empty() || path == "unchanged");
  }
  // A path turned into a URL and back is the path, unless it holds a NUL.
  std::string roundTrip;
  const bool ok = tq::urlPathPart("file://" + encoded, &roundTrip);
  if (!text.empty() && text[0] == '/' && text.find('\0') == std::string::npos) {
    check(ok && roundTrip == text);
  }
  return 0;
}
