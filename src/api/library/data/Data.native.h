#pragma once
#include "encrypted_store_natives.h"
#include "sql_natives.h"
