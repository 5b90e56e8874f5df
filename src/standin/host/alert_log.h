#pragma once
// Alerts never block: showing one logs it (to the log below and to stderr)
// and leaves it pending until a scenario line presses one of its buttons.

#include <functional>
#include <string>
#include <vector>

namespace tq::standin::host {

struct AlertRecord {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
};

class AlertLog {
 public:
  // Logs an alert; `onPress` gets the pressed button's index. Main thread.
  void show(AlertRecord alert, std::function<void(int)> onPress);
  // Presses a button of the oldest pending alert. False when none is
  // pending or the index is out of range.
  bool press(int button);
  size_t pending() const { return pending_.size(); }
  // Every alert shown, in order.
  const std::vector<AlertRecord>& shown() const { return shown_; }
  // Lines as written: "alert: <title> | <message> | [b0] [b1]".
  const std::vector<std::string>& lines() const { return lines_; }
  void clear();
  void setEcho(bool echo) { echo_ = echo; }

 private:
  struct Pending {
    size_t index;
    std::function<void(int)> onPress;
  };
  std::vector<AlertRecord> shown_;
  std::vector<std::string> lines_;
  std::vector<Pending> pending_;
  bool echo_ = true;
};

AlertLog& alertLog();

}  // namespace tq::standin::host
