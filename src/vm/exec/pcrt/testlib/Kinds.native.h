// The struct native code reads Point's fields through: x and y in
// declaration order, where the VM places the slots.
#pragma once

#include "vm/core/model/script_object.h"

namespace pctest {

struct PointObject : tq::ScriptObject {
  double x;
  double y;
};

}  // namespace pctest
