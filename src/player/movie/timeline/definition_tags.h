// The definition handlers of the tag dispatcher (definition_tags.cpp).
#pragma once

namespace tq {

class LoadedMovie;
class TagStream;

// Runs the definition handler of `code` on the stream positioned after the
// tag header (a code without one is read over).
void dispatchDefinitionTag(LoadedMovie& movie, TagStream& s, int code);
// The video frame tag (61, control pass).
void videoFrameTag(LoadedMovie& movie, TagStream& s);
// A NUL-terminated text at the stream's position that must end inside the
// tag: the text (the stream moves past its NUL), or null with the error
// flag set.
const char* textInTag(TagStream& s);

}  // namespace tq
