// Registration of what must be undone when a thread's work is abandoned.
//
// An out-of-memory abort cannot be returned through the native frames between
// the failing allocation and the entry point that started the work. Instead,
// every thread that works on managed memory opens a frame at its entry point;
// whatever the thread holds that must not outlive the work (locks, collector
// scopes, call-stack guards) registers with the thread's current frame, and the
// frame's catch site unwinds what is still registered. The frame chain lives
// here, below the locks, so that the locks need nothing from the memory
// manager; the memory manager's EnterFrame builds on AbortFrame.
#pragma once

namespace tq {

class AbortFrame;

// Base of everything an abort must undo. While registered it is linked into
// exactly one frame; only the owning thread touches the links.
class AbortUnwindObject {
 public:
  AbortUnwindObject() = default;
  AbortUnwindObject(const AbortUnwindObject&) = delete;
  AbortUnwindObject& operator=(const AbortUnwindObject&) = delete;
  // An object destroyed while still registered takes itself out of its frame,
  // so a frame never points at a dead object.
  virtual ~AbortUnwindObject();

  // Undoes what the object holds. It may remove itself from its frame or leave
  // that to the frame.
  virtual void unwind() = 0;

  AbortFrame* abortFrame() const { return frame_; }
  AbortUnwindObject* nextRegistration() const { return next_; }

 private:
  friend class AbortFrame;
  AbortUnwindObject* next_ = nullptr;
  AbortUnwindObject* prev_ = nullptr;
  AbortFrame* frame_ = nullptr;
};

// A thread's frame: the list of registrations and the link to the frame that
// was current when this one was made. Making a frame current and restoring the
// previous one is the business of the subclass (EnterFrame), which decides
// whether a nested frame becomes current at all.
class AbortFrame {
 public:
  AbortFrame(const AbortFrame&) = delete;
  AbortFrame& operator=(const AbortFrame&) = delete;

  // The calling thread's current frame, or null.
  static AbortFrame* current();

  // Pushes obj at the front; ignored for null or an object already registered
  // with any frame.
  void addAbortUnwindObject(AbortUnwindObject* obj);
  // Unlinks obj; ignored for null or an object owned by another frame.
  void removeAbortUnwindObject(AbortUnwindObject* obj);
  // Calls unwind() on every registration, newest first, each once: an object
  // that does not remove itself is stepped over.
  void abortUnwind();

  AbortUnwindObject* registrations() const { return head_; }
  AbortFrame* previous() const { return previous_; }

 protected:
  // Records the thread's current frame as previous; does not become current.
  AbortFrame();
  ~AbortFrame() = default;
  static void setCurrent(AbortFrame* frame);
  // Forgets every registration without unwinding it.
  void clearRegistrations();

 private:
  AbortUnwindObject* head_ = nullptr;
  AbortFrame* previous_ = nullptr;
};

// Whether the process-wide page heap exists. Locks count their holds for the
// abort only while it does (before it exists there is nothing to abort); the
// page heap sets and clears the flag.
bool heapManagerExists();
void setHeapManagerExists(bool exists);

}  // namespace tq
