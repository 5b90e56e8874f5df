#include "player/core/player/bound_fields.h"

#include <strings.h>

namespace tq {

namespace {

bool samePath(const std::string& a, const std::string& b, bool caseSensitive) {
  if (a.size() != b.size()) return false;
  return caseSensitive ? a == b : strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void BoundFieldTable::add(const std::string& path, CoreDisplayObject* node) {
  if (path.empty() || !node) return;
  remove(path, node);
  nodes_.insert(0, node);
  paths_.insert(paths_.begin(), path);
  marked_.insert(marked_.begin(), true);
  updateLive();
}

bool BoundFieldTable::remove(const std::string& path, CoreDisplayObject* node) {
  for (size_t i = 0; i < paths_.size(); ++i) {
    if (nodes_.get(uint32_t(i)) != node || paths_[i] != path) continue;
    nodes_.removeAt(uint32_t(i));
    paths_.erase(paths_.begin() + std::ptrdiff_t(i));
    marked_.erase(marked_.begin() + std::ptrdiff_t(i));
    updateLive();
    return true;
  }
  return false;
}

size_t BoundFieldTable::removeAll(CoreDisplayObject* node) {
  size_t gone = 0;
  for (size_t i = paths_.size(); i-- > 0;) {
    if (nodes_.get(uint32_t(i)) != node) continue;
    nodes_.removeAt(uint32_t(i));
    paths_.erase(paths_.begin() + std::ptrdiff_t(i));
    marked_.erase(marked_.begin() + std::ptrdiff_t(i));
    ++gone;
  }
  updateLive();
  return gone;
}

void BoundFieldTable::find(const std::string& path, bool caseSensitive, RootedVector<CoreDisplayObject*>& out) const {
  for (size_t i = 0; i < paths_.size(); ++i)
    if (samePath(paths_[i], path, caseSensitive)) out.push_back(nodes_.get(uint32_t(i)));
}

void BoundFieldTable::all(RootedVector<CoreDisplayObject*>& out) const {
  for (size_t i = 0; i < paths_.size(); ++i) out.push_back(nodes_.get(uint32_t(i)));
}

const std::string* BoundFieldTable::pathOf(const CoreDisplayObject* node) const {
  for (size_t i = 0; i < paths_.size(); ++i)
    if (nodes_.get(uint32_t(i)) == node) return &paths_[i];
  return nullptr;
}

size_t BoundFieldTable::mark(const std::string& path, bool caseSensitive) {
  size_t n = 0;
  for (size_t i = 0; i < paths_.size(); ++i)
    if (samePath(paths_[i], path, caseSensitive)) marked_[i] = true, ++n;
  return n;
}

void BoundFieldTable::markGlobals() {
  for (size_t i = 0; i < paths_.size(); ++i)
    if (paths_[i].size() > 7 && strncasecmp(paths_[i].data(), "_global", 7) == 0 &&
        (paths_[i][7] == ':' || paths_[i][7] == '/'))
      marked_[i] = true;
}

bool BoundFieldTable::anyMarked(const std::string& path, bool caseSensitive) const {
  for (size_t i = 0; i < paths_.size(); ++i)
    if (marked_[i] && samePath(paths_[i], path, caseSensitive)) return true;
  return false;
}

bool BoundFieldTable::isMarked(const CoreDisplayObject* node) const {
  for (size_t i = 0; i < paths_.size(); ++i)
    if (marked_[i] && nodes_.get(uint32_t(i)) == node) return true;
  return false;
}

bool BoundFieldTable::takeMark(const CoreDisplayObject* node) {
  bool had = false;
  for (size_t i = 0; i < paths_.size(); ++i)
    if (marked_[i] && nodes_.get(uint32_t(i)) == node) marked_[i] = false, had = true;
  return had;
}

void BoundFieldTable::marked(RootedVector<CoreDisplayObject*>& out) const {
  for (size_t i = paths_.size(); i-- > 0;)
    if (marked_[i]) out.push_back(nodes_.get(uint32_t(i)));
}

void BoundFieldTable::clear() {
  nodes_.clear();
  paths_.clear();
  marked_.clear();
  updateLive();
}

}  // namespace tq
