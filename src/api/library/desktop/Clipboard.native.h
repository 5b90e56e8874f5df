// The native half of Clipboard: the platform clipboard it owns (the host
// services' `createClipboard`; none when the host has no clipboard, and then
// nothing is stored), the flag that lets a data handler's result through the
// write check, the movie version of the code that made it, and the text
// data handler, kept here (a collected field) because the platform
// clipboard, which runs it before each read, lives in malloc memory.
#pragma once

#include <memory>

#include "gc/collector/gc_object.h"
#include "player/core/player/platform_clipboard.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"

namespace tq {
class HostProduct;
}

namespace api::natives {

class ClipboardObject : public tq::ScriptObject, public tq::ClipboardTextHandler {
 public:
  ClipboardObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  ~ClipboardObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // Null when the host offers no clipboard.
  tq::PlatformClipboard* platform() const { return platform_.get(); }
  // Takes a new platform clipboard; the one before is released (a private
  // clipboard's pasteboard goes with it).
  void adopt(std::unique_ptr<tq::HostProduct> product);

  bool handlerStoringData() const { return handlerStoringData_; }
  void setHandlerStoringData(bool flag) { handlerStoringData_ = flag; }
  int32_t movieVersion() const { return movieVersion_; }
  void setMovieVersion(int32_t version) { movieVersion_ = version; }

  // Registers (or with null drops) the text handler; false when the
  // platform keeps no handler for the format.
  bool setHandler(tq::String* format, tq::ScriptObject* handler);
  // The platform's call before a text read: the handler with no arguments
  // and a null receiver; what it throws is dropped.
  void runTextHandler() override;

 private:
  std::unique_ptr<tq::PlatformClipboard> platform_;
  tq::GCMemberRC<tq::ScriptObject> textHandler_;
  bool handlerStoringData_ = false;
  int32_t movieVersion_ = 0;
};

class ClipboardClass : public tq::ClassClosure {
 public:
  ClipboardClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives
