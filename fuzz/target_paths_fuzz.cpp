// Script-2 target paths from hostile text through the path resolver
// (resolveTargetPath, findTargetTimeline) over a small clip tree: levels,
// names with ':' and '.', a 127-byte name (the component limit), a
// non-ASCII name. The first byte picks the movie version (and with it the
// old syntax and the case rule), the colon flag and the base; the rest is
// the path. A resolved clip must be one of the tree's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "script2/core/paths.h"
#include "script2/core/test_tree_host.h"

namespace {

using namespace tq;
using namespace tq::script2;
using tq::script2::testing::FakeNode;
using tq::script2::testing::TreeHost;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tq::testing::ensureHeap();
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  const std::string path(reinterpret_cast<const char*>(data + 1), size - 1);  // cut at a NUL, as the text is read
  auto collector = std::make_unique<Collector>(CollectorConfig());
  {
    CollectorEnterScope scope(collector.get());
    TreeHost host(collector.get());
    {
      Script2Runtime rt(collector.get(), &host);
      host.rt = &rt;
      FakeNode* stage = host.add(nullptr, "stage");
      FakeNode* level0 = host.add(stage, "_level0");
      host.stage = stage;
      host.root = level0;
      host.levels.push_back({0, level0});
      FakeNode* a = host.add(level0, "a");
      FakeNode* b = host.add(a, "b");
      host.add(level0, "x");
      host.add(level0, "t:");
      host.add(a, "\xc3\xa9t\xc3\xa9");
      FakeNode* cut = host.add(a, std::string(127, 'n').c_str());
      host.add(cut, "n");
      host.add(b, "A");
      FakeNode* level1 = host.add(stage, "_level1");
      host.levels.push_back({1, level1});
      const int versions[] = {4, 5, 6, 7, 8, 10};
      const int version = versions[pick % 6];
      host.hasContext = (pick & 0x40) == 0;
      host.context.version = uint8_t(version);
      host.context.oldSyntax = version < 5;
      host.version = version;
      FakeNode* bases[] = {level0, a, b, cut, level1};
      FakeNode* base = bases[(pick >> 3) % 5];
      const uint32_t flags = (pick & 0x80) ? uint32_t(kPathColonIsName) : 0u;
      std::vector<Script2Object*> clips;
      for (const auto& n : host.nodes) clips.push_back(host.objectOf(n.get()));
      auto isClip = [&](Script2Object* o) {
        for (Script2Object* c : clips)
          if (c == o) return true;
        return false;
      };
      Script2Object* got = resolveTargetPath(rt, host.objectOf(base), path.c_str(), flags);
      tq::fuzz::check(!got || isClip(got) || !got->getTimeline());
      Script2Timeline* t = findTargetTimeline(rt, (pick & 0x20) ? nullptr : TreeHost::node(base), path.c_str());
      bool known = !t;
      for (const auto& n : host.nodes) known = known || t == TreeHost::timeline(n.get());
      tq::fuzz::check(known);
      host.releaseHeld();
    }
    host.rt = nullptr;
  }
  collector.reset();
  return 0;
}
