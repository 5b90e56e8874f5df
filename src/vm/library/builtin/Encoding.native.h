// The object encoding classes' natives (vm/builtins/amf).
#pragma once

#include "vm/builtins/amf/object_streams.h"
