// ByteArray's native class and instances (vm/builtins/bytearray).
#pragma once

#include "vm/builtins/amf/object_streams.h"
#include "vm/builtins/bytearray/byte_array_object.h"
