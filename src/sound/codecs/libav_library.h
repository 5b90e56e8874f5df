// The codec library entries live on the platform floor, shared with the
// platform video decoder's stand-in.
#pragma once

#include "platform/libav/libav_library.h"
