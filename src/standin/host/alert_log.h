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
  // The same with a plain-text input field (its placeholder) that a
  // scenario line types into.
  void showWithTextField(AlertRecord alert, std::string placeholder, std::function<void(int)> onPress);
  // Types into the oldest pending alert's text field (replacing its text).
  // False when none is pending or it has no field.
  bool type(const std::string& text);
  // The text field of the shown alert `index` (its position in shown()).
  const std::string& fieldText(size_t index) const { return fields_[index].text; }
  const std::string& fieldPlaceholder(size_t index) const { return fields_[index].placeholder; }
  // The program takes the shown alert `index` away without a press (a
  // dialog its own time-out or connection ended). False when it is not
  // pending.
  bool dismiss(size_t index);
  // The program rewrites the message of the shown alert `index` while it
  // is pending (a countdown), logged as "alert message: <title> |
  // <message>". False when it is not pending.
  bool setMessage(size_t index, std::string message);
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
  struct Field {
    bool present = false;
    std::string placeholder, text;
  };
  std::vector<AlertRecord> shown_;
  std::vector<Field> fields_;  // one per shown alert
  std::vector<std::string> lines_;
  std::vector<Pending> pending_;
  bool echo_ = true;
};

AlertLog& alertLog();

}  // namespace tq::standin::host
