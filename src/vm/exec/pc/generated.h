// Everything the generated definitions of a library (invokers, typed calls,
// link tables) include: the authoring API and the link tables. No VM header,
// and not the record's types (record.h), whose locked list pulls in more of
// the standard library than a shard's own code costs to compile.
#pragma once

#include <cstddef>

#include "vm/exec/pc/frame.h"
#include "vm/exec/pc/link.h"
