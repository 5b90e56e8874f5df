// Hostile local connection regions and message headers: the input's bytes
// become the region another writer left (header words, slot, listener
// table), then the channel's operations of an idle pass run over it
// (lookups, registration, expiry, the target name, a post) and the slot's
// message goes through the header parser as delivery would take it.
//
// Input: byte 0 picks the clock step (expiry or not) and the sandbox,
// bytes 1-8 are the message time and length words, then the first half of
// the rest is the slot's bytes and the second half the listener table's
// start; what is left stays zero. Rules: no read or write leaves the region (ASan), a target name is
// shorter than its buffer, a parsed header ends inside the message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "net/localconnection/local_connection_channel.h"
#include "net/localconnection/local_message_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq::localconnection;
  using tq::fuzz::check;
  if (size < 1) return 0;
  static uint32_t now = 1000;
  LocalConnectionChannel::Parameters p;
  p.semaphoreName = "fuzz";
  p.key = 0x46555A5A;
  p.uid = 1;
  LocalConnectionChannel channel(p, [] { return now; });
  uint8_t* region = channel.region();
  if (!region) return 0;
  std::memset(region + 8, 0, LocalConnectionChannel::kRegionSize - 8);
  const size_t words = std::min(size - 1, size_t(8));
  std::memcpy(region + 8, data + 1, words);
  const uint8_t* rest = data + 1 + words;
  const size_t restSize = size - 1 - words;
  const size_t slot = std::min(restSize / 2, size_t(LocalConnectionChannel::kMessageCapacity));
  const size_t table = std::min(restSize - restSize / 2, size_t(LocalConnectionChannel::kTableSize));
  std::memcpy(region + LocalConnectionChannel::kMessageOffset, rest, slot);
  std::memcpy(region + LocalConnectionChannel::kTableOffset, rest + restSize / 2, table);
  now += data[0] * 4u;
  channel.lock();
  channel.receiverVersion("_fuzz", data[0] & 3);
  channel.listNames("_", "");
  channel.registerName("_fuzz", data[0] & 3, data[0] & 3, '3');
  channel.unregisterName("_fuzz", 3);
  std::string target;
  if (channel.readTargetName(&target, 1024)) check(target.size() < 1024);
  const uint32_t length = channel.messageLength();
  if (length <= LocalConnectionChannel::kMessageCapacity) {
    std::vector<uint8_t> message(channel.messageBytes(), channel.messageBytes() + length);
    LocalMessageHeader h;
    if (parseMessageHeader(message.data(), uint32_t(message.size()), &h)) check(h.end <= message.size());
  }
  channel.expireMessage();
  const uint8_t post[] = {2, 0, 5, '_', 'f', 'u', 'z', 'z', 2, 0, 0, 2, 0, 1, 'm'};
  channel.postMessage(post, sizeof post, 10, 3, 3);
  channel.clearMessage();
  channel.unlock();
  return 0;
}
