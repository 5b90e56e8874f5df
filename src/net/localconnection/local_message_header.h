// The header of a local connection message (AMF0 values ahead of the
// method's arguments): the target, the sender's domain and, by header
// version (6 to 9), its exact and https flags, its sandbox, movie version
// and local path; then the method name. The parser reads only the plain
// values it wants, bounded by the message, and needs nothing of a player,
// so it is fuzzed on its own.
#pragma once

#include <cstdint>
#include <string>

namespace tq::localconnection {

struct LocalMessageHeader {
  int version = 6;
  std::string name;
  std::string domain;
  bool exact = false;
  bool https = true;
  int32_t sandbox = 1;
  int32_t senderVersion = 0;
  std::string path;
  std::string method;
  uint32_t end = 0;  // where the arguments start
};

// False on any value of another type than the header wants, or one that
// runs past the end.
bool parseMessageHeader(const uint8_t* bytes, uint32_t length, LocalMessageHeader* header);

}  // namespace tq::localconnection
