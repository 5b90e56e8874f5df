// Date's and TimeZone's native classes and instances (vm/builtins/date).
#pragma once

#include "vm/builtins/date/date_object.h"
