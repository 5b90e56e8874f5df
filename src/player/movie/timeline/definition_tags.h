// The definition handlers of the tag dispatcher (definition_tags.cpp).
#pragma once

namespace tq {

class LoadedMovie;
class TagStream;

// Runs the definition handler of `code` on the stream positioned after the
// tag header (a code without one is read over).
void dispatchDefinitionTag(LoadedMovie& movie, TagStream& s, int code);
// The commonest definitions, which the dispatcher calls without the
// switch above: shapes (2, 22, 32, 83) and sprites (39).
void shapeDefinitionTag(LoadedMovie& movie, TagStream& s, int code);
void spriteDefinitionTag(LoadedMovie& movie, TagStream& s);
// The video frame tag (61, control pass).
void videoFrameTag(LoadedMovie& movie, TagStream& s);
// A NUL-terminated text at the stream's position that must end inside the
// tag: the text (the stream moves past its NUL), or null with the error
// flag set.
const char* textInTag(TagStream& s);

}  // namespace tq
