// TextSnapshot's native half: the snapshot of a clip's static text that
// DisplayObjectContainer.textSnapshot made (stage/list/
// text_snapshot.h). Each operation finds the clip again from the base the
// snapshot was taken from, so a snapshot of a clip that has gone answers
// its empty results. The base is the root of the movie that owns the
// calling code's security context (the context's owner record names it)
// while that root is on the stage, else the stage's root.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api_handles.h"
#include "stage/list/text_snapshot.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"

namespace tq {
class ContextOwner;
class CoreDisplayObject;
class String;
class Toplevel;
}  // namespace tq

namespace api::natives {

class TextSnapshotObject final : public tq::ScriptObject {
 public:
  TextSnapshotObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  ~TextSnapshotObject() override;

  // The snapshot and the record that named its base (null: the stage's
  // root was the base); the object keeps a count of the record.
  void attach(std::unique_ptr<tq::TextSnapshot> snapshot, tq::ContextOwner* record);

  int32_t get_charCount();
  int32_t findText(int32_t beginIndex, tq::String* textToFind, bool caseSensitive);
  bool getSelected(int32_t beginIndex, int32_t endIndex);
  tq::String* getSelectedText(bool includeLineEndings);
  tq::String* getText(int32_t beginIndex, int32_t endIndex, bool includeLineEndings);
  builtin::Array getTextRunInfo(int32_t beginIndex, int32_t endIndex);
  double hitTestTextNearPos(double x, double y, double maxDistance);
  void setSelectColor(uint32_t hexColor);
  void setSelected(int32_t beginIndex, int32_t endIndex, bool newSelected);

 private:
  const tq::CoreDisplayObject* base();
  std::unique_ptr<tq::TextSnapshot> snapshot_;
  tq::ContextOwner* record_ = nullptr;
};

// The base node of a text snapshot for the calling code: the root the
// record of its security context names (the owner movie's root, on this
// stage; *record then holds that record), else the stage's root (*record
// null); null without a stage.
const tq::CoreDisplayObject* textSnapshotSource(tq::Toplevel* toplevel, tq::ContextOwner** record);

// The characters a static text node shows (its glyphs through their
// fonts' code tables); false when its records are damaged.
bool staticTextOf(const tq::CoreDisplayObject* node, std::u16string* out);

class TextSnapshotClass : public tq::ClassClosure {
 public:
  TextSnapshotClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives
