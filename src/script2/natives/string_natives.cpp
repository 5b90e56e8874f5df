#include "script2/natives/natives.h"
namespace tq::script2 {
void stringNativeDispatch(NativeCallRecord*) {}
}  // namespace tq::script2
