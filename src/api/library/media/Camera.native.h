#pragma once
#include "camera_natives.h"
