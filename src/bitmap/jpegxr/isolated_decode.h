// Decoding through the JPEG XR library in a process of its own
// (tq-jxr-decoder, child/main.cpp): the library crashes on some hostile
// streams, and such a crash must end a decode, not the player.
//
// The request and the bytes (a sealed memfd) go to a pooled child over a
// socket; the child writes each decoded macroblock row into one of two
// slots of an output memfd the parent sized from its header checks, and
// reports the row; the parent copies the row out, delivers its macroblocks
// in raster order and frees the slot. A child that dies, stops answering
// within a time bounded by the pixels, or says anything unexpected is
// killed and the decode ends with -4. Children are reused (at most four wait
// idle) and replaced when they die; any thread may decode.
//
// The decoder executable: $TQ_JXR_DECODER, else tq-jxr-decoder beside the
// running executable, else the build tree's. None found: -5.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "bitmap/jpegxr/library_bridge.h"

namespace tq::jxr {

// Same contract as decodeWithLibrary; -4 also for a failed child.
int32_t decodeIsolated(const LibraryDecodeRequest& request);

// Test hooks (process-wide except the pid, which is the calling thread's).
struct IsolationTesting {
  static void hangNextDecode();          // the next child request spins
  static void misreportNextDecode();     // its child reports a wrong row
  static void setTimeoutMs(int64_t ms);  // 0: the time bounded by the pixels
  static pid_t currentChild();           // serving this thread's decode, or 0
  static int idleChildren();
};

}  // namespace tq::jxr
