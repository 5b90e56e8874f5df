#include "standin/host/alert_log.h"

#include <cstdio>

namespace tq::standin::host {

void AlertLog::show(AlertRecord alert, std::function<void(int)> onPress) {
  std::string line = "alert: " + alert.title + " | " + alert.message + " |";
  for (const std::string& b : alert.buttons) line += " [" + b + "]";
  if (echo_) std::fprintf(stderr, "%s\n", line.c_str());
  lines_.push_back(std::move(line));
  shown_.push_back(std::move(alert));
  pending_.push_back({shown_.size() - 1, std::move(onPress)});
}

bool AlertLog::press(int button) {
  if (pending_.empty()) return false;
  const AlertRecord& a = shown_[pending_.front().index];
  if (button < 0 || static_cast<size_t>(button) >= a.buttons.size()) return false;
  std::function<void(int)> cb = std::move(pending_.front().onPress);
  pending_.erase(pending_.begin());
  if (cb) cb(button);
  return true;
}

void AlertLog::clear() {
  shown_.clear();
  lines_.clear();
  pending_.clear();
}

AlertLog& alertLog() {
  static AlertLog log;
  return log;
}

}  // namespace tq::standin::host
