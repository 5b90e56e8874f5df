// The player's configuration files over arbitrary bytes: any byte-order mark,
// any mix of keys, values and line ends. Inputs reach a few megabytes, and
// with the runner's 5-second limit a path that grows faster than the text
// (a list key read quadratically, a value copied per entry) is a finding
// just as a crash is.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "player/core/globals/configuration.h"

namespace {

using namespace tq;
using tq::fuzz::check;

constexpr size_t kMaxInput = size_t(4) << 20;

size_t linesIn(const std::string& text) {
  size_t lines = 1;
  for (char c : text) lines += c == '\n' || c == '\r';
  return lines;
}

}  // namespace

// Lets inputs grow to a few megabytes unless the run asks otherwise.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
  }
  static std::string maxLen = "-max_len=" + std::to_string(kMaxInput);
  static char** args = new char*[size_t(*argc) + 2];
  for (int i = 0; i < *argc; ++i) args[i] = (*argv)[i];
  args[*argc] = maxLen.data();
  args[*argc + 1] = nullptr;
  *argc += 1;
  *argv = args;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  std::string text = decodeConfigText(data, size);
  check(text == decodeConfigText(std::string(reinterpret_cast<const char*>(data), size)));
  PlayerConfiguration c;
  ConfigurationEffects e;
  size_t gcOptions = 0;
  e.applyGcOption = [&](const char*) { ++gcOptions; };
  e.applyHeapLimit = [](bool, uint32_t blocks) { return blocks; };
  e.unknownOemEntry = [](const char* entry) { check(entry != nullptr); };
  size_t entries = 0;
  // The same text as each of the three files, in the order they are read.
  for (int file = 0; file < 3; ++file) {
    forEachConfigLine(text.c_str(), text.size(), [&](const char* entry, const char* t, size_t n) {
      check(entry >= t && entry < t + n);
      ++entries;
      if (file == 0) applyUserConfigLine(c, e, entry, t, n);
      if (file == 1) applySystemConfigLine(c, e, entry, t, n);
      if (file == 2) applyOemConfigLine(c, e, entry, t, n);
    });
  }
  const size_t lines = linesIn(text);
  check(entries <= 3 * lines);
  for (const ConfigList* list : {&c.enableSocketsTo, &c.avHardwareEnabledDomains, &c.fileUploadEnabledDomains,
                                 &c.fileDownloadEnabledDomains, &c.insecureJitterDisabledDomains}) {
    check(list->size() <= lines);
  }
  check(c.preloadMovies.size() <= 2 * lines);
  check(c.productDisabled.size() <= text.size() + lines);
  check(gcOptions == c.gcOptions.size());
  check(c.traceOutputFileName.empty() || isSafeFileName(c.traceOutputFileName.c_str()));
  check(c.timerJitterUs >= 0 && c.timerJitterUs <= 1000);
  check(c.localStorageLimit >= 0 && c.localStorageLimit <= 5);
  check((c.fileLoggingMask & 0x100u) == 0);
  return 0;
}
