#pragma once
// The stand-ins' demo application: full-screen stripes that move with every
// display-link tick, drawn with ES 3 through an EAGL context and presented;
// a touch places a white square under the finger. Its headless frames are
// exact (a clear, and copies of rectangles the driver cleared to each
// colour), so a capture can be compared with a golden image byte for byte.

namespace tq::demo {

// UIApplicationMain with the demo's delegate; answers the exit code.
int runDemo(int argc, const char* const* argv);

}  // namespace tq::demo
