#pragma once
// The frame log (tq-app's --frame-log): one line per present, the host
// clock's time of that present in microseconds (the virtual clock headless,
// the real one in a window), written as the presenter hands the frame over
// (after the window has shown it), each line flushed as it is written. A frame that changes nothing presents
// nothing, so it leaves no line: an interval between two lines spans every
// frame in between.

#include <string>

namespace tq::standin::host {

// Opens (truncating) the log at `path`; answers "" or why it cannot be
// written. Any log open before is closed first.
std::string openFrameLog(const std::string& path);
// Writes what is buffered and closes the log (nothing when none is open).
void closeFrameLog();
// Called by every present; a line when a log is open.
void logFramePresented();

}  // namespace tq::standin::host
