#pragma once
// The catchable exit: what the platform's exit() becomes. It throws
// HostExit, which the application's main (or a test) catches, so destructors
// run and a test can observe the code instead of losing its process.

#include <exception>

namespace tq::standin::host {

struct HostExit : std::exception {
  explicit HostExit(int c) : code(c) {}
  const char* what() const noexcept override { return "host exit"; }
  int code;
};

[[noreturn]] void hostExit(int code);

}  // namespace tq::standin::host
