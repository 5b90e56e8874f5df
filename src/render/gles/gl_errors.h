// The GL helpers every GL user here shares: the extension test over the
// driver's extension string, the drain of GL's error queue (an out-of-memory
// error becomes the host's GPU-failure report) and the "nothing pending"
// check asserted after a frame. They run on the thread that has the context
// current.
#pragma once

#include "render/gles/gl_api.h"

namespace tq::gles {

class GLDisplayHost;

// True when `name` is a whole entry of the space-separated `extensions`
// (the value of glGetString(GL_EXTENSIONS)). A name that is only the head or
// the tail of a longer entry is not listed: "OES_depth24" is not found in
// "GL_OES_depth24", so a driver is never credited with an extension it does
// not name. Null or empty texts find nothing.
bool glHasExtension(const char* extensions, const char* name);

// Reads glGetError until it answers GL_NO_ERROR and returns the last error
// read (0: none). GL_OUT_OF_MEMORY is reported to the host (its own flag
// keeps that to once per host); a null host reports nothing. A lost context
// may answer errors for ever, so at most 64 are read.
GLenum drainGlErrors(const GlApi& gl, GLDisplayHost* host = nullptr);

// True when no GL error is pending (drains the queue; reports nothing).
bool glNoErrorPending(const GlApi& gl);

}  // namespace tq::gles
