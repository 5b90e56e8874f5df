// The timeline whose scripts a node's text field variables and key handlers
// address.
#pragma once

namespace tq {

class CoreDisplayObject;
class TimelineThread;

// A node with a timeline of a movie of version 6 or later, and any node
// without one: the timeline of the nearest ancestor-or-self that has a
// timeline with a display object and is neither a text field nor a button
// (a field inside a button addresses the clip around both). A node with a
// timeline of a movie of version 5 or lower (or of no movie): the timeline
// of that timeline's display object. Null when nothing qualifies.
TimelineThread* scriptTimeline(const CoreDisplayObject* node);

}  // namespace tq
