// The VM's own types of Dictionary (vm/builtins/dictionary).
#pragma once

#include "vm/builtins/dictionary/dictionary.h"
