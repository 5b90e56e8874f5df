/*
 * Asks EGL for each GL entry point by name and keeps the answers in one table shared by the whole
 * process. The first call to the accessor builds the table, and later calls return the same one
 * without looking anything up again. Callers get a const reference, so replacing an entry means
 * copying the table and changing the copy.
 */
#include "render/gles/gl_api.h"

#include <EGL/egl.h>

namespace tq::gles {
namespace {

// The pointer type is deduced from the slot, so one helper serves all signatures. The cast accepts
// any of them: a wrong parameter list in the table or a misspelt name still compiles, and shows up
// only at run time.
template <class F>
void lookUp(F& slot, const char* name) {
  slot = reinterpret_cast<F>(eglGetProcAddress(name));
}

// Value-initialising the table first makes a member without a lookup null instead of
// indeterminate. A new entry therefore needs both its declaration in the header and a line here.
// Nothing is checked on the way, so an entry EGL does not know is stored as the null it returned.
GlApi loadTable() {
  GlApi t{};
  lookUp(t.viewport, "glViewport");
  lookUp(t.scissor, "glScissor");
  lookUp(t.enable, "glEnable");
  lookUp(t.disable, "glDisable");
  lookUp(t.bindFramebuffer, "glBindFramebuffer");
  lookUp(t.getError, "glGetError");
  lookUp(t.getIntegerv, "glGetIntegerv");
  lookUp(t.getString, "glGetString");
  lookUp(t.clearColor, "glClearColor");
  lookUp(t.clearDepthf, "glClearDepthf");
  lookUp(t.clearStencil, "glClearStencil");
  lookUp(t.clear, "glClear");
  lookUp(t.colorMask, "glColorMask");
  lookUp(t.depthFunc, "glDepthFunc");
  lookUp(t.depthMask, "glDepthMask");
  lookUp(t.stencilMask, "glStencilMask");
  lookUp(t.cullFace, "glCullFace");
  lookUp(t.activeTexture, "glActiveTexture");
  lookUp(t.bindTexture, "glBindTexture");
  lookUp(t.texParameteri, "glTexParameteri");
  lookUp(t.useProgram, "glUseProgram");
  lookUp(t.bindBuffer, "glBindBuffer");
  lookUp(t.disableVertexAttribArray, "glDisableVertexAttribArray");
  lookUp(t.readPixels, "glReadPixels");
  lookUp(t.finish, "glFinish");
  lookUp(t.genFramebuffers, "glGenFramebuffers");
  lookUp(t.deleteFramebuffers, "glDeleteFramebuffers");
  lookUp(t.genRenderbuffers, "glGenRenderbuffers");
  lookUp(t.deleteRenderbuffers, "glDeleteRenderbuffers");
  lookUp(t.bindRenderbuffer, "glBindRenderbuffer");
  lookUp(t.renderbufferStorage, "glRenderbufferStorage");
  lookUp(t.renderbufferStorageMultisample, "glRenderbufferStorageMultisample");
  lookUp(t.framebufferRenderbuffer, "glFramebufferRenderbuffer");
  lookUp(t.framebufferTexture2D, "glFramebufferTexture2D");
  lookUp(t.checkFramebufferStatus, "glCheckFramebufferStatus");
  lookUp(t.blitFramebuffer, "glBlitFramebuffer");
  lookUp(t.genTextures, "glGenTextures");
  lookUp(t.deleteTextures, "glDeleteTextures");
  lookUp(t.texImage2D, "glTexImage2D");
  lookUp(t.texSubImage2D, "glTexSubImage2D");
  lookUp(t.pixelStorei, "glPixelStorei");
  lookUp(t.getRenderbufferParameteriv, "glGetRenderbufferParameteriv");
  lookUp(t.createShader, "glCreateShader");
  lookUp(t.shaderSource, "glShaderSource");
  lookUp(t.compileShader, "glCompileShader");
  lookUp(t.getShaderiv, "glGetShaderiv");
  lookUp(t.deleteShader, "glDeleteShader");
  lookUp(t.createProgram, "glCreateProgram");
  lookUp(t.attachShader, "glAttachShader");
  lookUp(t.bindAttribLocation, "glBindAttribLocation");
  lookUp(t.linkProgram, "glLinkProgram");
  lookUp(t.getProgramiv, "glGetProgramiv");
  lookUp(t.deleteProgram, "glDeleteProgram");
  lookUp(t.getUniformLocation, "glGetUniformLocation");
  lookUp(t.uniform1i, "glUniform1i");
  lookUp(t.uniform4f, "glUniform4f");
  lookUp(t.vertexAttribPointer, "glVertexAttribPointer");
  lookUp(t.enableVertexAttribArray, "glEnableVertexAttribArray");
  lookUp(t.vertexAttrib4fv, "glVertexAttrib4fv");
  lookUp(t.drawArrays, "glDrawArrays");
  lookUp(t.drawElements, "glDrawElements");
  lookUp(t.lineWidth, "glLineWidth");
  lookUp(t.genBuffers, "glGenBuffers");
  lookUp(t.deleteBuffers, "glDeleteBuffers");
  lookUp(t.bufferData, "glBufferData");
  lookUp(t.blendFunc, "glBlendFunc");
  lookUp(t.copyTexSubImage2D, "glCopyTexSubImage2D");
  // An extension function, looked up under its suffixed name; a caller must check for null before
  // choosing the resolve path.
  lookUp(t.resolveMultisampleFramebufferAPPLE, "glResolveMultisampleFramebufferAPPLE");
  lookUp(t.framebufferParameteri, "glFramebufferParameteri");
  lookUp(t.stencilFunc, "glStencilFunc");
  lookUp(t.stencilOp, "glStencilOp");
  lookUp(t.stencilOpSeparate, "glStencilOpSeparate");
  lookUp(t.blendFuncSeparate, "glBlendFuncSeparate");
  lookUp(t.blendEquation, "glBlendEquation");
  lookUp(t.blendEquationSeparate, "glBlendEquationSeparate");
  // Core from ES 3 on, so code that also runs on ES 2 tests this entry first.
  lookUp(t.vertexAttribDivisor, "glVertexAttribDivisor");
  return t;
}

}  // namespace

// A function-local static is initialised once even when several threads arrive together, and the
// reference stays valid until static destruction at exit.
const GlApi& GlApi::real() {
  static const GlApi table = loadTable();
  return table;
}

}  // namespace tq::gles
