#include "vm/builtins/channel/value_items.h"

#include <cmath>
#include <cstring>
#include <new>

#include "gc/collector/collector.h"
#include "gc/heap/page_heap.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/concurrent/concurrent_objects.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"

namespace tq {

Atom IntItem::materialize(Toplevel*) {
  // The sender's integer word: the same word here.
  return atomFromInt64(value_);
}

Atom DoubleItem::materialize(Toplevel* toplevel) {
  return atomFromDouble(Collector::collectorOf(toplevel), value_);
}

Atom BooleanItem::materialize(Toplevel*) {
  return atomFromBool(value_);
}

Atom SerializedItem::materialize(Toplevel* toplevel) {
  // A fresh array per materialization: what the decoder hands to script
  // (a readExternal may write to its input) never reaches the encoding.
  ByteArrayObject* temp = byteArrayClassOf(toplevel)->constructNoArgs();
  ByteArray& a = temp->bytes();
  if (length_) a.write(bytes_.get(), length_);
  a.setPosition(0);
  a.objectEncoding = 3;
  return a.readObject();
}

ChannelItem* makeValueItem(Toplevel* toplevel, Atom value) {
  if (atomIsUndefinedWord(value)) return nullptr;
  switch (atomTag(value)) {
    case kAtomBoolean:
      return new BooleanItem(value == kTrueAtom);
    case kAtomInteger:
      return new IntItem(atomGetInt(value));
    case kAtomDouble:
      return new DoubleItem(atomDoubleValue(value));
    case kAtomSpecial:
      // Other undefined words hold no value; a float goes serialized.
      if (!atomIsFloat(value)) return nullptr;
      break;
    case kAtomObject:
      if (atomIsNull(value)) break;
      {
        auto* object = static_cast<ScriptObject*>(atomPointer(value));
        if (auto* bytes = dynamic_cast<ByteArrayObject*>(object)) return bytes->makeTransfer();
        if (auto* mutex = dynamic_cast<MutexObject*>(object)) return new MutexTransfer(mutex->state());
        if (auto* condition = dynamic_cast<ConditionObject*>(object))
          return new ConditionTransfer(condition->state());
      }
      break;
    default:
      break;
  }
  ByteArrayObject* temp = byteArrayClassOf(toplevel)->constructNoArgs();
  ByteArray& a = temp->bytes();
  a.objectEncoding = 3;
  a.writeObject(value);
  const uint32_t length = a.length();
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[length ? length : 1]);
  if (!bytes) heapOutOfMemory();
  if (length) std::memcpy(bytes.get(), a.buffer()->data(), length);
  // The temporary's block goes now rather than at the next collection.
  temp->clear();
  return new SerializedItem(std::move(bytes), length);
}

}  // namespace tq
