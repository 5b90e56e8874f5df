// The object encoding classes have no precompiled bodies of their own: the
// constructors are generated, and ObjectEncoding's writer accessors and the
// streams' ByteArray-typed members are natives (vm/builtins/amf).
#include "bodies/Encoding.bodies.h"
