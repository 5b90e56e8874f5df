// Conversions of a double to a 32-bit integer that are defined for every
// input (double_to_int_core.h), with <cmath>, which the code that converts
// numbers mostly needs as well.
#pragma once

#include <cmath>

#include "platform/numeric/double_to_int_core.h"
