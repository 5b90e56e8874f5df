// The dialogs the player shows when it starts for debugging: one asks for
// the debugger's address, one waits for the debugger to connect while it
// counts a minute down, and two report the failures. They are alerts of
// the stand-in host (a scenario's lines type into a field and press
// buttons); each spins the caller's run loop until it is answered.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "standin/host/alert_log.h"

namespace tq::ios {

// One step of the run loop a dialog spins while it waits: `seconds` pass
// (the host's clock moves, input and scenario lines run).
// `outsideMayAnswer`: something other than the dialog's buttons may end
// the wait (the debugger connecting). False when the run loop cannot go
// on; the dialog then ends as cancelled.
using DialogRunLoop = std::function<bool(double seconds, bool outsideMayAnswer)>;

// "Glint Debugger": a text field for the address, Cancel and OK.
class DebuggerAddressAlert {
 public:
  enum State { kWaiting = 0, kConfirmed = 1, kCancelled = 2 };
  explicit DebuggerAddressAlert(standin::host::AlertLog& log) : log_(log) {}
  // The text entered, or none when cancelled (whatever was typed).
  std::optional<std::string> getIPAddress(const DialogRunLoop& runLoop);
  int buttonState() const { return buttonState_; }

 private:
  standin::host::AlertLog& log_;
  int buttonState_ = kWaiting;
};

// Waits for the debugger's connection on a port of the loopback address,
// counting 60 seconds down, one run-loop step of 1 s each.
class RemoteDebuggingAlert {
 public:
  static constexpr int kDefaultPort = 7936;
  static constexpr int kTimeOutSeconds = 60;
  explicit RemoteDebuggingAlert(standin::host::AlertLog& log) : log_(log) {}
  ~RemoteDebuggingAlert();
  // Port 0 is the default port. Only the IPv4 loopback address is
  // listened on, whatever `host` says: the debugger runs on this machine.
  void setHost(const std::string& host, int port);
  // The connected descriptor, or -1 (cancelled, timed out, or the port
  // could not be listened on; the last two with their error alert).
  int acceptConnectionOrTimeOut(const DialogRunLoop& runLoop);
  int port() const { return port_; }
  int timeOut() const { return timeOut_; }

 private:
  bool createSocket();
  void moveProgressBar();
  void stopWaiting();

  standin::host::AlertLog& log_;
  std::string host_;
  int port_ = kDefaultPort;
  int timeOut_ = kTimeOutSeconds;
  int socket_ = -1;
  int acceptSocket_ = -1;
  bool buttonClicked_ = false;
  bool timerValid_ = false;
  size_t alertIndex_ = 0;
};

// "The ZOA application was unable to listen on the port N." / Continue.
void showListenErrorAlert(standin::host::AlertLog& log, int port, const DialogRunLoop& runLoop);
// "Unable to connect to the debugger." / Continue.
void showNotConnectedAlert(standin::host::AlertLog& log, const DialogRunLoop& runLoop);

}  // namespace tq::ios
