/*
 * Searches GL's extension text for whole names and empties its error queue, with an optional
 * report of out-of-memory errors to a host.
 */
#include "render/gles/gl_errors.h"

#include <cstring>

#include "render/gles/gl_display_context.h"

namespace tq::gles {

bool glHasExtension(const char* extensions, const char* name) {
  if (!extensions || !name || !*name) return false;
  const size_t n = std::strlen(name);
  // Goes on one character after a partial match, since the whole entry may come later, as in
  // "GL_OES_depth24x GL_OES_depth24".
  for (const char* at = std::strstr(extensions, name); at; at = std::strstr(at + 1, name)) {
    // The first test guards at[-1], which must not be read at the start of the text.
    const bool starts = at == extensions || at[-1] == ' ';
    const bool ends = at[n] == ' ' || at[n] == '\0';
    if (starts && ends) return true;
  }
  return false;
}

GLenum drainGlErrors(const GlApi& gl, GLDisplayHost* host) {
  GLenum last = kGlNoError;
  if (!gl.getError) return last;
  bool reported = false;
  for (int i = 0; i < 64; ++i) {
    const GLenum e = gl.getError();
    if (e == kGlNoError) break;
    if (e == kGlOutOfMemory && host && !reported) {
      reported = true;
      host->reportGpuFailure();
    }
    last = e;
  }
  return last;
}

bool glNoErrorPending(const GlApi& gl) { return drainGlErrors(gl, nullptr) == kGlNoError; }

}  // namespace tq::gles
