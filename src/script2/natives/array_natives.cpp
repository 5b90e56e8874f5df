#include "script2/natives/natives.h"
namespace tq::script2 {
void arrayNativeDispatch(NativeCallRecord*) {}
}  // namespace tq::script2
