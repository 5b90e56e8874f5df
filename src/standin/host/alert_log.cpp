/*
 * Keeps alerts in memory and lets later calls answer them, oldest pending first. show() adds one
 * entry each to shown_ and fields_, so one index reaches both an alert's record and its input
 * field, and queues that index with the callback in pending_. press() and type() act on the front
 * of the queue, dismiss() and setMessage() look an alert up by index. An answered alert leaves
 * only the queue; its record stays until clear().
 */
#include "standin/host/alert_log.h"

#include <cstdio>

namespace tq::standin::host {

void AlertLog::show(AlertRecord alert, std::function<void(int)> onPress) {
  std::string line = "alert: " + alert.title + " | " + alert.message + " |";
  for (const std::string& b : alert.buttons) line += " [" + b + "]";
  if (echo_) std::fprintf(stderr, "%s\n", line.c_str());
  lines_.push_back(std::move(line));
  shown_.push_back(std::move(alert));
  fields_.emplace_back();
  pending_.push_back({shown_.size() - 1, std::move(onPress)});
}

bool AlertLog::press(int button) {
  if (pending_.empty()) return false;
  const AlertRecord& a = shown_[pending_.front().index];
  if (button < 0 || static_cast<size_t>(button) >= a.buttons.size()) return false;
  // The callback is moved out and its entry erased before it runs, so it can show or press another
  // alert without meeting its own entry again.
  std::function<void(int)> cb = std::move(pending_.front().onPress);
  pending_.erase(pending_.begin());
  if (cb) cb(button);
  return true;
}

void AlertLog::showWithTextField(AlertRecord alert, std::string placeholder, std::function<void(int)> onPress) {
  show(std::move(alert), std::move(onPress));
  // show() has just appended this alert's field, so back() is the right one.
  fields_.back().present = true;
  fields_.back().placeholder = std::move(placeholder);
}

bool AlertLog::type(const std::string& text) {
  if (pending_.empty() || !fields_[pending_.front().index].present) return false;
  fields_[pending_.front().index].text = text;
  return true;
}

bool AlertLog::dismiss(size_t index) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->index != index) continue;
    // The callback goes with the entry and is not called.
    pending_.erase(it);
    return true;
  }
  return false;
}

bool AlertLog::setMessage(size_t index, std::string message) {
  bool pending = false;
  for (const Pending& p : pending_) pending = pending || p.index == index;
  if (!pending) return false;
  shown_[index].message = std::move(message);
  std::string line = "alert message: " + shown_[index].title + " | " + shown_[index].message;
  if (echo_) std::fprintf(stderr, "%s\n", line.c_str());
  lines_.push_back(std::move(line));
  return true;
}

void AlertLog::clear() {
  fields_.clear();
  shown_.clear();
  lines_.clear();
  pending_.clear();
}

AlertLog& alertLog() {
  static AlertLog log;
  return log;
}

}  // namespace tq::standin::host
