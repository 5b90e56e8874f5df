// zoa.net.WebSocket's native half lives beside the socket natives it
// speaks over (Sockets.native.h).
#pragma once

#include "Sockets.native.h"
