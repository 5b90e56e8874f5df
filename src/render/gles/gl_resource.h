// GLResource and GLResourceList: every GL-backed object links itself into
// the list of the display context it was made for, so that losing the GL
// context releases them all (releaseAll) and getting it back rebuilds them
// (restoreAll, stopping at the first failure), each with the pixels it held. The list is locked on its
// own: resources may be made and destroyed on any thread that holds a
// reference to the context.
#pragma once

#include <cstdint>
#include <mutex>

namespace tq::gles {

class GLResourceList;

class GLResource {
 public:
  GLResource() = default;
  GLResource(const GLResource&) = delete;
  GLResource& operator=(const GLResource&) = delete;
  virtual ~GLResource() { unlink(); }

  // Drops the GL objects (the context is going away); the resource keeps
  // what it needs to restore them.
  virtual void releaseGL() = 0;
  // Makes the GL objects again; false when it cannot.
  virtual bool restoreGL() = 0;
  // Bytes held on the GPU side, padding included.
  virtual uint64_t byteSize() const = 0;
  // Around a lost context: keepPixels reads what the GL objects hold (the
  // context is still current; called before releaseGL), restorePixels gives
  // it back (after restoreGL). A resource whose content is someone else's,
  // or made again by drawing, keeps nothing.
  virtual void keepPixels() {}
  virtual bool restorePixels() { return true; }

  void link(GLResourceList& list);
  void unlink();
  GLResourceList* list() const { return list_; }

 private:
  friend class GLResourceList;
  GLResourceList* list_ = nullptr;
  GLResource* prev_ = nullptr;
  GLResource* next_ = nullptr;
};

class GLResourceList {
 public:
  GLResourceList() = default;
  GLResourceList(const GLResourceList&) = delete;
  GLResourceList& operator=(const GLResourceList&) = delete;
  // Unlinks what is still linked (the resources outlive the list).
  virtual ~GLResourceList();

  // keepPixels false: the GL objects go for good (no read-back).
  void releaseAll(bool keepPixels = true);
  bool restoreAll();
  uint64_t totalBytes() const;
  int32_t count() const;

 private:
  friend class GLResource;
  mutable std::recursive_mutex mutex_;
  GLResource* head_ = nullptr;
};

}  // namespace tq::gles
