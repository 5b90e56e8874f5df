// Proxy's native class and instances (vm/builtins/proxy).
#pragma once

#include "vm/builtins/proxy/proxy_object.h"
