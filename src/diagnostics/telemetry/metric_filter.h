// Which metric names the profiler wants: a tree of dot-separated name
// segments, each enabled or not; a name takes the flag of the deepest node
// whose path is the name or a dotted prefix of it. The root ("*") starts
// enabled, so everything passes until a pattern disables it.
//
// The cache remembers answers for constant metric names (keyed by the
// caller's pointer's text, case-insensitively, stamped with the filter's
// version); names that do not outlive the call use `query`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace tq {

class MetricFilter {
 public:
  MetricFilter();
  ~MetricFilter();
  MetricFilter(const MetricFilter&) = delete;
  MetricFilter& operator=(const MetricFilter&) = delete;

  bool query(const char* name) const;
  bool cachedQuery(const char* name);
  void set(const char* pattern, bool enabled);
  int32_t version() const { return version_; }
  size_t memoryUsed();
  // Nodes in the tree (the root included), for tests of the tidying.
  size_t nodeCount() const;

 public:
  struct Node;

 private:
  struct CaseLess {
    size_t operator()(const std::string& s) const;
    bool operator()(const std::string& a, const std::string& b) const;
  };
  enum SetResult { kNone, kHandled, kTidy };
  SetResult setIn(Node* list, const std::string& name, const std::string& original, bool enabled,
                  bool* changed);
  std::unique_ptr<Node> root_;
  int32_t version_ = 0;
  struct CacheEntry {
    bool result;
    int32_t version;
  };
  std::unordered_map<std::string, CacheEntry, CaseLess, CaseLess> cache_;
  size_t treeSize_ = 0;
  int32_t treeSizeVersion_ = -1;
};

}  // namespace tq
