#include "script2/natives/natives.h"
namespace tq::script2 {
void dateNativeDispatch(NativeCallRecord*) {}
}  // namespace tq::script2
