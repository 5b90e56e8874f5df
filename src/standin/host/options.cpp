#include "standin/host/options.h"

#include <cstring>

namespace tq::standin::host {

OptionsResult parseOptions(int argc, const char* const* argv) {
  OptionsResult result;
  Options& o = result.options;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    if (i == 0) {
      o.rest.emplace_back(a ? a : "");
      continue;
    }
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
      std::string v;
      if (!value(v)) return result;
      (a[7] == 'u' ? o.openUrls : o.openFiles).push_back(std::move(v));
    } else if (std::strcmp(a, "--launch-notification") == 0) {
      std::string v;
      if (!value(v)) return result;
      const size_t eq = v.find('=');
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
    } else {
      o.rest.emplace_back(a);
    }
  }
  result.ok = true;
  return result;
}

namespace {
Options& optionsStorage() {
  static Options options;
  return options;
}
}  // namespace

const Options& hostOptions() { return optionsStorage(); }
void setHostOptions(const Options& options) { optionsStorage() = options; }

}  // namespace tq::standin::host
