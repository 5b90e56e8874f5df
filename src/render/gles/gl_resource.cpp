#include "render/gles/gl_resource.h"

namespace tq::gles {

void GLResource::link(GLResourceList& list) {
  unlink();
  std::lock_guard<std::recursive_mutex> hold(list.mutex_);
  list_ = &list;
  prev_ = nullptr;
  next_ = list.head_;
  if (next_) next_->prev_ = this;
  list.head_ = this;
}

void GLResource::unlink() {
  GLResourceList* list = list_;
  if (!list) return;
  std::lock_guard<std::recursive_mutex> hold(list->mutex_);
  if (prev_) prev_->next_ = next_;
  else list->head_ = next_;
  if (next_) next_->prev_ = prev_;
  list_ = nullptr;
  prev_ = next_ = nullptr;
}

GLResourceList::~GLResourceList() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  while (head_) head_->unlink();
}

void GLResourceList::releaseAll(bool keepPixels) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  for (GLResource* r = head_; r; r = r->next_) {
    if (keepPixels) r->keepPixels();
    r->releaseGL();
  }
}

bool GLResourceList::restoreAll() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  for (GLResource* r = head_; r; r = r->next_) {
    if (!r->restoreGL() || !r->restorePixels()) return false;
  }
  return true;
}

uint64_t GLResourceList::totalBytes() const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  uint64_t total = 0;
  for (GLResource* r = head_; r; r = r->next_) total += r->byteSize();
  return total;
}

int32_t GLResourceList::count() const {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  int32_t n = 0;
  for (GLResource* r = head_; r; r = r->next_) ++n;
  return n;
}

}  // namespace tq::gles
