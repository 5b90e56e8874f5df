// The native classes of System.decl.
#pragma once

#include "worker_natives.h"
