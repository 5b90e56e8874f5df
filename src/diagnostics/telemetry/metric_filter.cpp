#include "diagnostics/telemetry/metric_filter.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace tq {

struct MetricFilter::Node {
  std::string segment;
  bool enabled = true;
  std::unique_ptr<Node> next;   // sibling
  std::unique_ptr<Node> child;  // first child
};

namespace {
enum Match { kNoMatch, kExact, kPrefix };

std::string trimmed(const std::string& name) {
  if (name == "*") return std::string();
  size_t n = name.size();
  if (n >= 2 && name[n - 1] == '*' && name[n - 2] == '.') return name.substr(0, n - 2);
  if (n >= 1 && name[n - 1] == '.') return name.substr(0, n - 1);
  return name;
}

bool isRoot(const std::string& segment) { return segment == "*"; }

// `original` is the name before trimming (the root looks at its first
// character).
Match matchNode(const std::string& segment, const std::string& name, const std::string& original) {
  if (isRoot(segment)) return !original.empty() && original[0] == '*' ? kExact : kPrefix;
  size_t l = segment.size();
  if (name.size() < l || name.compare(0, l, segment) != 0) return kNoMatch;
  if (name.size() == l) return kExact;
  return name[l] == '.' ? kPrefix : kNoMatch;
}

std::string restAfter(const std::string& segment, const std::string& name) {
  if (isRoot(segment)) return name;
  return name.substr(segment.size() + 1);
}
}  // namespace

size_t MetricFilter::CaseLess::operator()(const std::string& s) const {
  size_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ static_cast<size_t>(std::tolower(c))) * 1099511628211ull;
  return h;
}

bool MetricFilter::CaseLess::operator()(const std::string& a, const std::string& b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

MetricFilter::MetricFilter() : root_(std::make_unique<Node>()) { root_->segment = "*"; }
MetricFilter::~MetricFilter() = default;

bool MetricFilter::query(const char* cname) const {
  std::string original = cname ? cname : "";
  std::string name = trimmed(original);
  const Node* list = root_.get();
  const Node* owner = nullptr;
  for (;;) {
    const Node* hit = nullptr;
    Match m = kNoMatch;
    for (const Node* n = list; n; n = n->next.get()) {
      m = matchNode(n->segment, name, original);
      if (m != kNoMatch) {
        hit = n;
        break;
      }
    }
    if (!hit) return owner ? owner->enabled : true;
    if (m == kExact) return hit->enabled;
    name = restAfter(hit->segment, name);
    owner = hit;
    list = hit->child.get();
    original = name;
  }
}

bool MetricFilter::cachedQuery(const char* name) {
  if (!name) return query(name);
  thread_local std::string key;
  key.assign(name);
  auto it = cache_.find(key);
  if (it != cache_.end() && it->second.version == version_) return it->second.result;
  bool r = query(name);
  cache_[key] = CacheEntry{r, version_};
  return r;
}

void MetricFilter::set(const char* cpattern, bool enabled) {
  std::string original = cpattern ? cpattern : "";
  bool changed = false;
  setIn(root_.get(), trimmed(original), original, enabled, &changed);
  if (changed) ++version_;
}

// Walks one sibling list. kNone: nothing in it matched; kTidy: an exact
// node changed, so its parent may drop children that all agree with it.
MetricFilter::SetResult MetricFilter::setIn(Node* list, const std::string& name,
                                            const std::string& original, bool enabled,
                                            bool* changed) {
  for (Node* n = list; n; n = n->next.get()) {
    Match m = matchNode(n->segment, name, original);
    if (m == kNoMatch) continue;
    if (m == kExact) {
      bool c = n->enabled != enabled || n->child;
      n->child.reset();
      n->enabled = enabled;
      *changed |= c;
      return c ? kTidy : kHandled;
    }
    std::string rest = restAfter(n->segment, name);
    SetResult r = setIn(n->child.get(), rest, rest, enabled, changed);
    if (r == kNone) {
      // A new chain for the rest of the pattern, at the head of the
      // children: inner nodes take this node's flag, the leaf the value.
      std::unique_ptr<Node> head;
      std::unique_ptr<Node>* slot = &head;
      std::string left = rest;
      for (;;) {
        auto node = std::make_unique<Node>();
        size_t dot = left.find('.');
        bool leaf = dot == std::string::npos || dot + 1 == left.size() || left[dot + 1] == '*';
        node->segment = left.substr(0, dot);
        node->enabled = leaf ? enabled : n->enabled;
        *slot = std::move(node);
        if (leaf) break;
        left = left.substr(dot + 1);
        slot = &(*slot)->child;
      }
      head->next = std::move(n->child);
      n->child = std::move(head);
      *changed = true;
      return kHandled;
    }
    if (r == kTidy && n->child) {
      for (Node* c = n->child.get(); c; c = c->next.get()) {
        if (c->child || c->enabled != n->enabled) return kHandled;
      }
      n->child.reset();
      return kTidy;
    }
    return kHandled;
  }
  return kNone;
}

size_t MetricFilter::nodeCount() const {
  size_t count = 0;
  std::vector<const Node*> stack{root_.get()};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    ++count;
    if (n->next) stack.push_back(n->next.get());
    if (n->child) stack.push_back(n->child.get());
  }
  return count;
}

size_t MetricFilter::memoryUsed() {
  if (treeSizeVersion_ != version_) {
    treeSize_ = 0;
    std::vector<const Node*> stack{root_.get()};
    while (!stack.empty()) {
      const Node* n = stack.back();
      stack.pop_back();
      treeSize_ += n->segment.size() + 32;
      if (n->next) stack.push_back(n->next.get());
      if (n->child) stack.push_back(n->child.get());
    }
    treeSizeVersion_ = version_;
  }
  return treeSize_ + 8 * cache_.size() + 80;
}

}  // namespace tq
