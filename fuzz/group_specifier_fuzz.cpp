// Group specifier text from script: parsing, the kind, the group id and
// rights, then the join of that text on one member and the close of its
// handle (and of the manager).
//
// Input: the specifier text itself (any bytes).
//
// Rules: nothing reads past the input (ASan); a text that parses has a
// canonical text that is a prefix of it and a kind of 1 or 2, and its join
// succeeds and makes exactly one group; one that does not parses to kind 0
// and joins nothing; no group is left after the close.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "net/rtmfp/group/net_group_manager.h"
#include "net/rtmfp/group/testing/group_swarm.h"

namespace {

using namespace tq::rtmfp;
using tq::fuzz::check;

struct World {
  GroupSwarm swarm{1, 1, RelaySettings{}};
  GroupCallbacks* callbacks = new GroupCallbacks;
  ~World() { RefObject::release(callbacks); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto spec = parseGroupSpecifier(text);
  const int kind = specifierKind(text);
  check(spec ? kind == (spec->peerToPeerDisabled ? 2 : 1) : kind == 0);
  if (spec) {
    check(text.compare(0, spec->canonicalText.size(), spec->canonicalText) == 0);
    tq::rtmfp::Bytes id;
    check(groupIdOf(*spec, &id) && id.size() == 32);
    (void)spec->mayPublish(), (void)spec->mayPost();
  }
  auto* manager = new NetGroupManager(*world->swarm.member(0).manager, nullptr);
  tq::SocketAddress server = world->swarm.member(0).address;
  if (size && data[size - 1] & 1) manager->setServerAddress(&server);
  NetGroupHandle* handle = manager->join(text, nullptr, world->callbacks);
  check(bool(handle) == bool(spec));
  check(manager->groupCount() == (spec ? 1u : 0u));
  world->swarm.run(40);
  if (handle) {
    handle->close();
    RefObject::release(handle);
  }
  check(manager->groupCount() == 0);
  manager->close();
  RefObject::release(manager);
  return 0;
}
