/*
 * Parses the argument vector into an Options value and holds one such value for the process.
 * parseOptions walks the arguments once, passes values that have a format of their own to the
 * checkers, and stops at the first bad one with ok still false and error set. Arguments it does
 * not know go to rest in their order, so a misspelled option is not an error here. setHostOptions
 * and hostOptions share one function-local static, which holds the defaults until it is set.
 */
#include "standin/host/options.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace tq::standin::host {

namespace {

// A value as an error message shows it: whole when short, else its start
// and its length, so a megabyte argument gives a one-line message.
std::string shown(const std::string& text) {
  if (text.size() <= 40) return "'" + text + "'";
  std::string start;
  // Reading 24 characters stays in range because the text has more than 40 here. Control
  // characters and bytes outside ASCII become '?', so a UTF-8 sequence cut at the end cannot reach
  // the message.
  for (size_t i = 0; i < 24; ++i) start += text[i] >= 0x20 && text[i] < 0x7F ? text[i] : '?';
  return "'" + start + "...' (" + std::to_string(text.size()) + " bytes)";
}

// A whole number of at most 10 digits (no sign, no spaces).
bool digits(const std::string& text, uint64_t* out) {
  // Ten digits give at most 9999999999, which fits 64 bits, so strtoull cannot overflow. Leading
  // zeros count as digits. Callers apply their own narrower range.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

bool parseDeviceScreen(const std::string& text, double* widthPoints, double* heightPoints, double* scale,
                       std::string* error) {
  const std::string wants = "--device wants WxH[@S]: W x H points, S pixels per point from 1 to 4, each side 1 to "
                            "8192 pixels; got " + shown(text);
  // For "1024x768@2" x is 4 and at is 8, so the width is the first 4 characters and the height is
  // the 8 - 4 - 1 = 3 after the x. If the '@' comes before the 'x', the width part contains it and
  // digits() refuses it before that subtraction matters.
  const size_t x = text.find('x'), at = text.find('@');
  uint64_t w = 0, h = 0;
  if (x == std::string::npos || !digits(text.substr(0, x), &w) ||
      !digits(text.substr(x + 1, at == std::string::npos ? std::string::npos : at - x - 1), &h)) {
    *error = wants;
    return false;
  }
  double s = 1;
  if (at != std::string::npos) {
    const std::string factor = text.substr(at + 1);
    char* end = nullptr;
    // strtod would also take signs, exponents, hex and "nan"; the character set keeps them out.
    // Texts such as "1.2.3" or "." get through here and fail below, where strtod must have used
    // the whole text.
    if (factor.empty() || factor.size() > 8 || factor.find_first_not_of("0123456789.") != std::string::npos) {
      *error = wants;
      return false;
    }
    s = std::strtod(factor.c_str(), &end);
    if (end != factor.c_str() + factor.size() || !(s >= 1 && s <= 4)) {
      *error = wants;
      return false;
    }
  }
  // A screen without area has nothing to draw on; the pixel bound keeps a
  // frame's memory within what a real device has.
  if (w < 1 || h < 1 || double(w) * s > 8192 || double(h) * s > 8192) {
    *error = wants;
    return false;
  }
  *widthPoints = double(w);
  *heightPoints = double(h);
  *scale = s;
  return true;
}

bool checkLanguageCode(const std::string& text, std::string* error) {
  bool ok = !text.empty() && text.size() <= 35;
  size_t start = 0, part = 0;
  // The <= lets the loop see the empty part after a trailing separator: for "de-" start becomes 3,
  // n is 0, and the code is refused.
  while (ok && start <= text.size()) {
    const size_t cut = text.find_first_of("-_", start);
    const size_t end = cut == std::string::npos ? text.size() : cut;
    const size_t n = end - start;
    const size_t least = part == 0 ? 2 : 1;
    ok = n >= least && n <= 8;
    for (size_t i = start; ok && i < end; ++i) {
      const char c = text[i];
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      // Digits count only after the first part, so "es-419" passes and "d3" does not.
      ok = letter || (part > 0 && c >= '0' && c <= '9');
    }
    if (cut == std::string::npos) break;
    start = cut + 1;
    ++part;
  }
  if (!ok) *error = "--language wants a language code such as de or de-AT, got " + shown(text);
  return ok;
}

bool parseRandomSeed(const std::string& text, uint32_t* seed, std::string* error) {
  uint64_t v = 0;
  // digits() allows values above 32 bits, so the bound must come before the cast: 4294967296 would
  // otherwise turn into 0.
  if (!digits(text, &v) || v > 0xFFFFFFFFull) {
    *error = "--random-seed wants a whole number from 0 to 4294967295, got " + shown(text);
    return false;
  }
  *seed = uint32_t(v);
  return true;
}

OptionsResult parseOptions(int argc, const char* const* argv) {
  OptionsResult result;
  Options& o = result.options;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    if (i == 0) {
      o.rest.emplace_back(a ? a : "");
      continue;
    }
    // Takes the next argument as the value and moves i past it, so the loop does not read it as an
    // option. A missing, null or empty value is an error; one that starts with "--" is taken as it
    // is.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc || !argv[i + 1] || !*argv[i + 1]) {
        result.error = std::string(a) + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    if (std::strcmp(a, "--window") == 0) {
      o.window = true;
    } else if (std::strcmp(a, "--scenario") == 0) {
      if (!value(o.scenarioPath)) return result;
    } else if (std::strcmp(a, "--capture-dir") == 0) {
      if (!value(o.captureDir)) return result;
    } else if (std::strcmp(a, "--open-url") == 0 || std::strcmp(a, "--open-file") == 0) {
      // Both options share this branch. Index 7 is the first character after "--open-", so 'u'
      // selects the URLs and anything else the files.
      std::string v;
      if (!value(v)) return result;
      (a[7] == 'u' ? o.openUrls : o.openFiles).push_back(std::move(v));
    } else if (std::strcmp(a, "--launch-notification") == 0) {
      std::string v;
      if (!value(v)) return result;
      const size_t eq = v.find('=');
      // The split is at the first '=', so "a=b=c" gives the key "a" and the value "b=c". An empty
      // value is accepted here, unlike for --pasteboard.
      if (eq == 0 || eq == std::string::npos) {
        result.error = "--launch-notification needs key=value, not '" + v + "'";
        return result;
      }
      o.launchedByNotification = true;
      o.launchNotification.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (std::strcmp(a, "--pasteboard") == 0) {
      std::string v;
      if (!value(v)) return result;
      const size_t eq = v.find('=');
      if (eq == 0 || eq == std::string::npos || eq + 1 == v.size()) {
        result.error = "--pasteboard needs type=file, not '" + v + "'";
        return result;
      }
      o.pasteboardFiles.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (std::strcmp(a, "--device") == 0) {
      std::string v;
      if (!value(v)) return result;
      if (!parseDeviceScreen(v, &o.deviceWidthPoints, &o.deviceHeightPoints, &o.deviceScale, &result.error))
        return result;
      o.deviceGiven = true;
    } else if (std::strcmp(a, "--language") == 0) {
      std::string v;
      if (!value(v)) return result;
      if (!checkLanguageCode(v, &result.error)) return result;
      o.language = std::move(v);
    } else if (std::strcmp(a, "--machine") == 0) {
      std::string v;
      if (!value(v)) return result;
      if (!checkMachineName(v, &result.error)) return result;
      o.machine = std::move(v);
    } else if (std::strcmp(a, "--audio-capture") == 0) {
      if (!value(o.audioCapture)) return result;
    } else if (std::strcmp(a, "--frame-log") == 0) {
      if (!value(o.frameLog)) return result;
    } else if (std::strcmp(a, "--mic-input") == 0) {
      if (!value(o.micInput)) return result;
    } else if (std::strcmp(a, "--camera") == 0) {
      std::string v;
      if (!value(v)) return result;
      o.cameras.push_back(std::move(v));
    } else if (std::strcmp(a, "--random-seed") == 0) {
      std::string v;
      if (!value(v)) return result;
      if (!parseRandomSeed(v, &o.randomSeed, &result.error)) return result;
      o.randomSeedGiven = true;
    } else {
      o.rest.emplace_back(a);
    }
  }
  // Set only when every argument was accepted. On an early return the options are partly filled,
  // so callers must look at ok first.
  result.ok = true;
  return result;
}

bool checkMachineName(const std::string& text, std::string* error) {
  bool ok = !text.empty() && text.size() <= 32;
  // The cast matters: isalnum is undefined for negative values, which a plain char may hold for
  // bytes above 0x7F.
  for (char c : text) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == ',');
  if (!ok) *error = "--machine wants 1 to 32 letters, digits and commas, got '" + text.substr(0, 40) + "'";
  return ok;
}

namespace {
Options& optionsStorage() {
  static Options options;
  return options;
}
}  // namespace

const Options& hostOptions() { return optionsStorage(); }
// Assigns into the same object, so a reference obtained earlier from hostOptions sees the new
// values.
void setHostOptions(const Options& options) { optionsStorage() = options; }

}  // namespace tq::standin::host
