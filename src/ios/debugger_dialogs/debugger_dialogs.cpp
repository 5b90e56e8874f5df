/*
 * Runs the debugger start-up dialogs as modal waits: an alert goes into the log, the caller's run
 * loop is spun in fixed steps, and the wait ends on a button, a connection, a time-out or a run
 * loop that gives up. Button callbacks only set flags, which the loops test between steps. The
 * connection dialog also polls a listening socket once per step; setHost must precede each new
 * wait, since it resets the countdown and flags.
 */
#include "ios/debugger_dialogs/debugger_dialogs.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/net/socket_address.h"

namespace tq::ios {

namespace {

standin::host::AlertRecord alert(const std::string& title, const std::string& message,
                                 std::vector<std::string> buttons) {
  standin::host::AlertRecord a;
  a.title = title;
  a.message = message;
  a.buttons = std::move(buttons);
  return a;
}

// Waits in steps until `done` holds or the run loop gives up.
void spinUntil(const DialogRunLoop& runLoop, double step, const std::function<bool()>& done) {
  // The condition is tested first, so an answer already given costs no step. A return does not
  // prove that `done` holds: callers must test again and dismiss the alert themselves.
  while (!done())
    if (!runLoop(step, false)) return;
}

void showContinueAlert(standin::host::AlertLog& log, const std::string& title, const std::string& message,
                       const DialogRunLoop& runLoop) {
  // Shared with the callback, so a press arriving after this function has returned still writes to
  // live memory.
  auto clicked = std::make_shared<bool>(false);
  log.show(alert(title, message, {"Continue"}), [clicked](int) { *clicked = true; });
  const size_t index = log.shown().size() - 1;
  spinUntil(runLoop, 1.0, [&] { return *clicked; });
  if (!*clicked) log.dismiss(index);
}

std::string waitingText(int seconds) {
  char text[160];
  std::snprintf(text, sizeof text,
                "The ZOA application is waiting for the debugger to make a connection. This may take upto %d "
                "seconds.",
                seconds);
  return text;
}

}  // namespace

std::optional<std::string> DebuggerAddressAlert::getIPAddress(const DialogRunLoop& runLoop) {
  auto state = std::make_shared<int>(kWaiting);
  log_.showWithTextField(alert("Glint Debugger", "\n\n", {"Cancel", "OK"}), "IP Address or Hostname",
                         [state](int button) { *state = button == 0 ? kCancelled : kConfirmed; });
  const size_t index = log_.shown().size() - 1;
  buttonState_ = kWaiting;
  spinUntil(runLoop, 0.5, [&] { return *state != kWaiting; });
  if (*state == kWaiting) {
    log_.dismiss(index);
    *state = kCancelled;
  }
  buttonState_ = *state;
  if (buttonState_ == kCancelled) return std::nullopt;
  // Confirming an empty field answers an empty string, which differs from the none of a cancel.
  return log_.fieldText(index);
}

RemoteDebuggingAlert::~RemoteDebuggingAlert() {
  // Only the listening socket is closed here; an accepted descriptor belongs to whoever called
  // acceptConnectionOrTimeOut.
  if (socket_ != -1) ::close(socket_);
}

void RemoteDebuggingAlert::setHost(const std::string& host, int port) {
  host_ = host;
  port_ = port == 0 ? kDefaultPort : port;
  timeOut_ = kTimeOutSeconds;
  timerValid_ = false;
  socket_ = -1;
  acceptSocket_ = -1;
  buttonClicked_ = false;
}

bool RemoteDebuggingAlert::createSocket() {
  ListeningSocket listener;
  AddressInfoList info;
  // Non-blocking mode is needed because moveProgressBar calls accept from the countdown; a
  // blocking accept would hold up the run loop until a debugger came.
  if (!listener.bind(info.lookup("127.0.0.1", port_, AI_PASSIVE | AI_NUMERICHOST, AF_INET, SOCK_STREAM, 0)) ||
      ::fcntl(listener.descriptor(), F_SETFL, ::fcntl(listener.descriptor(), F_GETFL) | O_NONBLOCK) != 0 ||
      !listener.listen(1)) {
    listener.close();
    return false;
  }
  socket_ = listener.descriptor();
  return true;
}

int RemoteDebuggingAlert::acceptConnectionOrTimeOut(const DialogRunLoop& runLoop) {
  if (!createSocket()) {
    showListenErrorAlert(log_, port_, runLoop);
    return -1;
  }
  log_.show(alert("Kelvo ZOA: Waiting for Connection", waitingText(timeOut_), {"Cancel"}), [this](int) {
    buttonClicked_ = true;
    timerValid_ = false;
  });
  alertIndex_ = log_.shown().size() - 1;
  timerValid_ = true;
  // The one-second timer fires once in every step of the run loop.
  while (!buttonClicked_ && timerValid_) {
    if (!runLoop(1.0, true)) {
      // A run loop that cannot go on counts as a cancel, which also keeps the not-connected alert
      // from being shown.
      buttonClicked_ = true;
      stopWaiting();
      break;
    }
    if (!buttonClicked_ && timerValid_) moveProgressBar();
  }
  // The Cancel callback only sets flags, so on that path the socket is still open here;
  // stopWaiting has closed it on the others.
  if (socket_ != -1) {
    ::close(socket_);
    socket_ = -1;
  }
  if (!buttonClicked_ && timeOut_ <= 0 && acceptSocket_ == -1) showNotConnectedAlert(log_, runLoop);
  return buttonClicked_ ? -1 : acceptSocket_;
}

void RemoteDebuggingAlert::stopWaiting() {
  log_.dismiss(alertIndex_);
  timerValid_ = false;
  if (socket_ != -1) {
    ::close(socket_);
    socket_ = -1;
  }
}

// One tick of the countdown. From 60, the first tick shows 59 and tries an accept; the tick that
// finds 1 goes to 0 and stops without one, so there are 60 ticks but at most 59 accepts.
void RemoteDebuggingAlert::moveProgressBar() {
  const int was = timeOut_--;
  if (was <= 1) {
    stopWaiting();
    return;
  }
  log_.setMessage(alertIndex_, waitingText(timeOut_));
  if (socket_ == -1) {
    stopWaiting();
    return;
  }
  const int fd = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd != -1) {
    acceptSocket_ = fd;
    stopWaiting();
  }
}

void showListenErrorAlert(standin::host::AlertLog& log, int port, const DialogRunLoop& runLoop) {
  char message[160];
  std::snprintf(message, sizeof message,
                "The ZOA application was unable to listen on the port %d. Please use another port.", port);
  showContinueAlert(log, "Kelvo ZOA: Listening for Port.", message, runLoop);
}

void showNotConnectedAlert(standin::host::AlertLog& log, const DialogRunLoop& runLoop) {
  showContinueAlert(log, "Kelvo ZOA", "Unable to connect to the debugger.", runLoop);
}

}  // namespace tq::ios
