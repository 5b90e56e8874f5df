#pragma once
#include "external_interface_natives.h"
