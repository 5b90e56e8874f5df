// The channel items of script values: what a worker's message or shared
// property carries between isolates, never a collected pointer. Numbers and
// booleans are copied; byte arrays travel shared or copied as their
// shareable flag says; a Mutex or Condition by reference to its state; every
// other value as its AMF3 encoding, decoded afresh on each materialization.
// Workers and message channels are the player's items: its isolate makes
// those before it asks makeValueItem for the rest.
#pragma once

#include <cstdint>
#include <memory>

#include "vm/core/values/atom.h"
#include "vm/exec/workers/channel_item.h"

namespace tq {

class IntItem final : public ChannelItem {
 public:
  explicit IntItem(int64_t value) : value_(value) {}
  Atom materialize(Toplevel* toplevel) override;
  int64_t value() const { return value_; }

 private:
  int64_t value_;
};

// An integral double within the int32 range (and not -0) arrives as an
// integer.
class DoubleItem final : public ChannelItem {
 public:
  explicit DoubleItem(double value) : value_(value) {}
  Atom materialize(Toplevel* toplevel) override;
  double value() const { return value_; }

 private:
  double value_;
};

class BooleanItem final : public ChannelItem {
 public:
  explicit BooleanItem(bool value) : value_(value) {}
  Atom materialize(Toplevel* toplevel) override;

 private:
  bool value_;
};

// A value's AMF3 encoding; immutable once made, so materializations on any
// thread read it without a lock. Each yields an independent copy.
class SerializedItem final : public ChannelItem {
 public:
  SerializedItem(std::unique_ptr<uint8_t[]> bytes, uint32_t length)
      : bytes_(std::move(bytes)), length_(length) {}
  Atom materialize(Toplevel* toplevel) override;
  uint32_t length() const { return length_; }
  const uint8_t* bytes() const { return bytes_.get(); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  uint32_t length_;
};

// The item for `value` in the sending toplevel; null for undefined. Float
// values cross through the serialized form (dropping them would lose data).
// An encoding error (a namespace value: ArgumentError 2004) is raised in the
// sender and no item is made.
ChannelItem* makeValueItem(Toplevel* toplevel, Atom value);

}  // namespace tq
