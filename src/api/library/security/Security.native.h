#pragma once
#include "security_natives.h"
