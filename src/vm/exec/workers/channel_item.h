// A value in transit between isolates: what a shared property or a channel
// message holds. Only the interface exists here; the kinds of item (copied
// numbers and booleans, serialized objects, shared byte arrays, mutexes,
// conditions, workers and channels) come with the message channels.
#pragma once

#include "vm/core/values/atom.h"

namespace tq {

class Toplevel;

class ChannelItem {
 public:
  virtual ~ChannelItem() = default;
  // The value for a toplevel of the receiving isolate, made afresh on every
  // call for a serialized copy.
  virtual Atom materialize(Toplevel* toplevel) = 0;
};

}  // namespace tq
