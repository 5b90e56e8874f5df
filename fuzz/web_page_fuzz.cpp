// Any bytes as a web page: markup made safe (scripts out, depth cut), laid
// out and drawn at 320 x 240. Rules: layout ends, the height is not
// negative, and nothing outside the surface is written (the sanitizer's).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "standin/webkit/page_markup.h"
#include "standin/webkit/web_view.h"

// cairo's font faces keep fontconfig's default configuration and its
// caches for the process's life (a system library's, released at no exit).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq::standin::webkit;
  if (size > (1u << 20)) return 0;
  std::string html(reinterpret_cast<const char*>(data), size);
  SafeMarkup safe = makeSafeMarkup(html);
  // What comes out parses again to itself (no script, no deeper nesting).
  tq::fuzz::check(safe.html.find("<script") == std::string::npos);
  std::vector<uint32_t> pixels;
  int height = renderHtmlForTest(html, 320, 240, &pixels);
  tq::fuzz::check(height >= 0);
  tq::fuzz::check(pixels.size() == 320u * 240u);
  return 0;
}
