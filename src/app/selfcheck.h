// Shared pieces of the runtime self-check: the check line, and the groups of
// checks each file contributes, run in order from the lowest layer up.
#pragma once

namespace tq::selfcheck {

// Prints "[ok]" or "[FAILED]" and the text; a failure is counted.
void check(bool ok, const char* what);
// Prints a layer's heading.
void section(const char* name);
int failures();

// Platform services (selfcheck_platform.cpp).
void threadsAndEvents();
void clocksAndTimeZone();
void loopbackEcho();
void digestAndRandom();
void textAndFiles();

// Collector and managed lists (selfcheck_gc.cpp).
void collectorAndLists();

// Script core (selfcheck_vm.cpp).
void scriptCore();

// Bytecode block writing and reading (selfcheck_reader.cpp).
void blockReadBack();

// Geometry, movie files and player globals (selfcheck_player.cpp).
void fixedPointGeometry();
void movieFiles();
void playerGlobals();

// Pixels and the software rasterizer (selfcheck_render.cpp).
void pixelFloor();
void softwareRaster();

}  // namespace tq::selfcheck
