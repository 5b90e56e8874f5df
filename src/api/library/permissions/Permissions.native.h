#pragma once
#include "permission_manager_natives.h"
