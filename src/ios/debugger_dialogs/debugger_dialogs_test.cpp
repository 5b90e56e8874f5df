// The connection dialogs on the stand-in host's alerts, with a run loop of
// the test that counts its steps (each a second of the dialog's clock):
// the address typed or cancelled, the countdown, a connection within it,
// the time-out and the listen failure with their alerts.
#include "ios/debugger_dialogs/debugger_dialogs.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tq::ios {
namespace {

using standin::host::AlertLog;

int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(DebuggerDialogs, TheAddressDialogAnswersTheTypedTextUnlessCancelled) {
  struct Case {
    const char* typed;
    int button;
    std::optional<std::string> answer;
  };
  for (const Case& c : {Case{"10.0.0.7", 1, "10.0.0.7"}, Case{"10.0.0.7", 0, std::nullopt}, Case{"", 1, ""}}) {
    AlertLog log;
    log.setEcho(false);
    DebuggerAddressAlert dialog(log);
    int steps = 0;
    auto answer = dialog.getIPAddress([&](double seconds, bool outside) {
      EXPECT_FALSE(outside);
      EXPECT_EQ(seconds, 0.5);
      if (++steps == 2) {
        EXPECT_TRUE(log.type(c.typed));
        EXPECT_TRUE(log.press(c.button));
      }
      return true;
    });
    EXPECT_EQ(answer, c.answer) << c.typed << " " << c.button;
    EXPECT_EQ(dialog.buttonState(), c.button == 0 ? 2 : 1);
    ASSERT_EQ(log.shown().size(), 1u);
    EXPECT_EQ(log.shown()[0].title, "Glint Debugger");
    EXPECT_EQ(log.fieldPlaceholder(0), "IP Address or Hostname");
    EXPECT_EQ(log.shown()[0].buttons, (std::vector<std::string>{"Cancel", "OK"}));
  }
}

TEST(DebuggerDialogs, PortZeroIsTheDefaultPort) {
  AlertLog log;
  RemoteDebuggingAlert dialog(log);
  dialog.setHost("127.0.0.1", 0);
  EXPECT_EQ(dialog.port(), 7936);
  EXPECT_EQ(dialog.timeOut(), 60);
}

TEST(DebuggerDialogs, AConnectionInTheFirstSecondEndsTheCountdownAt59) {
  AlertLog log;
  log.setEcho(false);
  RemoteDebuggingAlert dialog(log);
  const int port = freeLoopbackPort();
  dialog.setHost("127.0.0.1", port);
  int client = -1, steps = 0;
  const int fd = dialog.acceptConnectionOrTimeOut([&](double, bool outside) {
    EXPECT_TRUE(outside);
    if (++steps == 1) client = connectTo(port);
    return true;
  });
  ASSERT_NE(fd, -1);
  EXPECT_EQ(dialog.timeOut(), 59);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(log.pending(), 0u);  // the waiting alert was taken away
  ASSERT_EQ(log.shown().size(), 1u);
  EXPECT_EQ(log.shown()[0].title, "Kelvo ZOA: Waiting for Connection");
  // Shown with the whole minute, then the seconds left at the connection.
  EXPECT_NE(log.lines()[0].find("upto 60 seconds"), std::string::npos) << log.lines()[0];
  EXPECT_NE(log.shown()[0].message.find("upto 59 seconds"), std::string::npos);
  ::close(fd);
  ::close(client);
}

TEST(DebuggerDialogs, CancelTimeOutAndListenFailure) {
  {  // Cancel: none, and no error alert.
    AlertLog log;
    log.setEcho(false);
    RemoteDebuggingAlert dialog(log);
    dialog.setHost("127.0.0.1", freeLoopbackPort());
    int steps = 0;
    EXPECT_EQ(dialog.acceptConnectionOrTimeOut([&](double, bool) {
      if (++steps == 3) log.press(0);
      return true;
    }), -1);
    EXPECT_EQ(log.shown().size(), 1u);
  }
  {  // Sixty seconds without a debugger: the not-connected alert.
    AlertLog log;
    log.setEcho(false);
    RemoteDebuggingAlert dialog(log);
    dialog.setHost("127.0.0.1", freeLoopbackPort());
    int steps = 0;
    EXPECT_EQ(dialog.acceptConnectionOrTimeOut([&](double, bool) {
      ++steps;
      if (log.pending() == 1 && log.shown().back().title == "Kelvo ZOA") log.press(0);
      return true;
    }), -1);
    EXPECT_EQ(dialog.timeOut(), 0);
    ASSERT_EQ(log.shown().size(), 2u);
    EXPECT_EQ(log.shown()[1].message, "Unable to connect to the debugger.");
    EXPECT_EQ(steps, 61);  // 60 countdown steps and the error alert's one
    // The text counted down to the last second left.
    EXPECT_NE(log.shown()[0].message.find("upto 1 seconds"), std::string::npos);
    EXPECT_EQ(log.lines().size(), 1u + 59u + 1u);
  }
  {  // A port in use: the listen error alert, none.
    const int port = freeLoopbackPort();
    AlertLog log;
    log.setEcho(false);
    RemoteDebuggingAlert first(log), second(log);
    first.setHost("127.0.0.1", port);
    second.setHost("127.0.0.1", port);
    bool pressed = false;
    int inner = -2;
    EXPECT_EQ(first.acceptConnectionOrTimeOut([&](double, bool) {
      if (inner == -2) {
        inner = second.acceptConnectionOrTimeOut([&](double, bool) {
          pressed = log.press(0);  // the listen error's Continue
          return true;
        });
      }
      log.press(0);  // cancels the first dialog
      return true;
    }), -1);
    EXPECT_EQ(inner, -1);
    EXPECT_TRUE(pressed);
    EXPECT_EQ(log.shown()[1].title, "Kelvo ZOA: Listening for Port.");
    EXPECT_NE(log.shown()[1].message.find("port " + std::to_string(port) + "."), std::string::npos);
  }
}

}  // namespace
}  // namespace tq::ios
