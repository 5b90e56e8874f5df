// A native's arguments as its methods read them: the first N copied out of
// the call (the caller's array stays as given), then converted in place;
// beyond the count an argument reads undefined.
#pragma once

#include "script2/objects/native_call.h"
#include "script2/objects/value.h"

namespace tq {

template <int N>
struct NativeArguments {
  script2::Script2Value v[N];
  int count = 0;

  explicit NativeArguments(const script2::NativeCallRecord* r) {
    count = r->argc < N ? r->argc : N;
    for (int i = 0; i < count; ++i) v[i] = r->args[i];
  }
  const script2::Script2Value& operator[](int i) const {
    static const script2::Script2Value kUndefined;
    return i < count ? v[i] : kUndefined;
  }
  bool has(int i) const { return i < count; }
};

}  // namespace tq
