#pragma once
#include "encrypted_store_natives.h"
