// Everything the generated definitions of a library (invokers, typed calls,
// link tables) include: the authoring API, the link tables and the record
// types. No VM header.
#pragma once

#include <cstddef>

#include "vm/exec/pc/frame.h"
#include "vm/exec/pc/link.h"
#include "vm/exec/pc/record.h"
