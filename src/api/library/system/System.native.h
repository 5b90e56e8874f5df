// The native classes of System.decl.
#pragma once

#include "application_installer_natives.h"
#include "worker_natives.h"
