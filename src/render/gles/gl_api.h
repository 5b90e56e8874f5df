// GlApi: the GL ES 2 entry points the GL display context and its resources
// call, as one table of function pointers. The real table is looked up once
// through EGL; tests hand the context a copy whose entries count or fail
// calls (the cached-state and lost-context tests).
#pragma once

#include <cstdint>

namespace tq::gles {

using GLenum = uint32_t;
using GLuint = uint32_t;
using GLint = int32_t;
using GLsizei = int32_t;
using GLfloat = float;
using GLboolean = uint8_t;
using GLbitfield = uint32_t;

// A plain aggregate of function pointers, so copying it and overwriting one member redirects that
// call alone. The signatures use the fixed-width aliases above and must match the GL ABI exactly,
// because the lookup casts without checking them.
struct GlApi {
  void (*viewport)(GLint, GLint, GLsizei, GLsizei);
  void (*scissor)(GLint, GLint, GLsizei, GLsizei);
  void (*enable)(GLenum);
  void (*disable)(GLenum);
  void (*bindFramebuffer)(GLenum, GLuint);
  // Reading an error also clears it, so a check before a group of calls keeps older errors from
  // being blamed on that group.
  GLenum (*getError)();
  // Writes as many integers as the queried name has: one for the largest texture size, four for a
  // viewport. The caller's buffer must hold them all.
  void (*getIntegerv)(GLenum, GLint*);
  const uint8_t* (*getString)(GLenum);
  void (*clearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
  void (*clearDepthf)(GLfloat);
  void (*clearStencil)(GLint);
  void (*clear)(GLbitfield);
  // Masks apply to clears as well as draws. A channel, depth or stencil bit masked off earlier
  // survives a clear unless its mask is opened first.
  void (*colorMask)(GLboolean, GLboolean, GLboolean, GLboolean);
  void (*depthFunc)(GLenum);
  void (*depthMask)(GLboolean);
  void (*stencilMask)(GLuint);
  void (*cullFace)(GLenum);
  void (*activeTexture)(GLenum);
  void (*bindTexture)(GLenum, GLuint);
  void (*texParameteri)(GLenum, GLenum, GLint);
  void (*useProgram)(GLuint);
  void (*bindBuffer)(GLenum, GLuint);
  void (*disableVertexAttribArray)(GLuint);
  void (*readPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
  void (*finish)();
  void (*genFramebuffers)(GLsizei, GLuint*);
  void (*deleteFramebuffers)(GLsizei, const GLuint*);
  void (*genRenderbuffers)(GLsizei, GLuint*);
  void (*deleteRenderbuffers)(GLsizei, const GLuint*);
  void (*bindRenderbuffer)(GLenum, GLuint);
  void (*renderbufferStorage)(GLenum, GLenum, GLsizei, GLsizei);
  void (*renderbufferStorageMultisample)(GLenum, GLsizei, GLenum, GLsizei, GLsizei);
  void (*framebufferRenderbuffer)(GLenum, GLenum, GLenum, GLuint);
  void (*framebufferTexture2D)(GLenum, GLenum, GLenum, GLuint, GLint);
  GLenum (*checkFramebufferStatus)(GLenum);
  // The first four numbers are the source corners and the next four the destination corners. In ES
  // 3 a multisampled source needs identical rectangles on both sides, so it cannot be scaled in
  // the same call. The scissor test also limits what is written.
  void (*blitFramebuffer)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum);
  void (*genTextures)(GLsizei, GLuint*);
  void (*deleteTextures)(GLsizei, const GLuint*);
  // A null pixel pointer allocates storage with undefined contents, unless an unpack buffer is
  // bound.
  void (*texImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
  void (*texSubImage2D)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*);
  void (*pixelStorei)(GLenum, GLint);
  void (*getRenderbufferParameteriv)(GLenum, GLenum, GLint*);
  GLuint (*createShader)(GLenum);
  // A null length array means that the strings end in a zero byte.
  void (*shaderSource)(GLuint, GLsizei, const char* const*, const GLint*);
  void (*compileShader)(GLuint);
  void (*getShaderiv)(GLuint, GLenum, GLint*);
  void (*deleteShader)(GLuint);
  GLuint (*createProgram)();
  void (*attachShader)(GLuint, GLuint);
  // Takes effect at the next link, so it must come before linkProgram.
  void (*bindAttribLocation)(GLuint, GLuint, const char*);
  void (*linkProgram)(GLuint);
  void (*getProgramiv)(GLuint, GLenum, GLint*);
  void (*deleteProgram)(GLuint);
  // Gives -1 for a name that is not an active uniform; setting location -1 is silently ignored.
  GLint (*getUniformLocation)(GLuint, const char*);
  void (*uniform1i)(GLint, GLint);
  void (*uniform4f)(GLint, GLfloat, GLfloat, GLfloat, GLfloat);
  // With an array buffer bound, the last argument is a byte offset into it and not an address. The
  // buffer bound at this call is the one remembered for the attribute.
  void (*vertexAttribPointer)(GLuint, GLint, GLenum, GLboolean, GLsizei, const void*);
  void (*enableVertexAttribArray)(GLuint);
  // Sets the constant value an attribute supplies while its array is disabled.
  void (*vertexAttrib4fv)(GLuint, const GLfloat*);
  void (*drawArrays)(GLenum, GLint, GLsizei);
  void (*drawElements)(GLenum, GLsizei, GLenum, const void*);
  void (*lineWidth)(GLfloat);
  void (*genBuffers)(GLsizei, GLuint*);
  void (*deleteBuffers)(GLsizei, const GLuint*);
  // The size is pointer-wide, as GL's own size type for buffers is, so it must not be narrowed to
  // GLsizei.
  void (*bufferData)(GLenum, intptr_t, const void*, GLenum);
  void (*blendFunc)(GLenum, GLenum);
  // Framebuffer copies and the resolve of drivers whose multisampling is
  // the APPLE extension (null elsewhere).
  void (*copyTexSubImage2D)(GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei);
  // Takes no arguments: source and destination are whatever is bound to the extension's read and
  // draw framebuffer targets.
  void (*resolveMultisampleFramebufferAPPLE)();
  void (*framebufferParameteri)(GLenum, GLenum, GLint);
  // Stencil-then-cover fills and clip levels.
  void (*stencilFunc)(GLenum, GLint, GLuint);
  void (*stencilOp)(GLenum, GLenum, GLenum);
  // The face comes first, then the operations for stencil failure, depth failure and pass, in that
  // order.
  void (*stencilOpSeparate)(GLenum, GLenum, GLenum, GLenum);
  // Blend groups without framebuffer fetch: the fixed-function factors.
  void (*blendFuncSeparate)(GLenum, GLenum, GLenum, GLenum);
  void (*blendEquation)(GLenum);
  void (*blendEquationSeparate)(GLenum, GLenum);
  // ES 3's instanced arrays (the 3D device's instance streams leave
  // divisors set; null on ES 2).
  void (*vertexAttribDivisor)(GLuint, GLuint);

  // The driver's table (looked up on first use; entries the driver lacks
  // are null). Needs no current context.
  static const GlApi& real();
};

// GL enumerants used here.
inline constexpr GLenum kGlFramebuffer = 0x8D40;
inline constexpr GLenum kGlScissorTest = 0x0C11;
inline constexpr GLenum kGlBlend = 0x0BE2;
inline constexpr GLenum kGlCullFace = 0x0B44;
inline constexpr GLenum kGlBack = 0x0405;
inline constexpr GLenum kGlDepthTest = 0x0B71;
inline constexpr GLenum kGlStencilTest = 0x0B90;
inline constexpr GLenum kGlLess = 0x0201;
inline constexpr GLenum kGlAlways = 0x0207;
inline constexpr GLenum kGlTexture2D = 0x0DE1;
// Units follow on from this value, so unit 3 is kGlTexture0 + 3.
inline constexpr GLenum kGlTexture0 = 0x84C0;
inline constexpr GLenum kGlTextureMagFilter = 0x2800;
inline constexpr GLenum kGlTextureMinFilter = 0x2801;
// Filters are signed because they are passed as texParameteri's integer value.
inline constexpr GLint kGlNearest = 0x2600;
inline constexpr GLint kGlLinear = 0x2601;
// The minification filter a new texture starts with. A texture without its mipmap levels is
// incomplete under it, so the filter must be changed before sampling.
inline constexpr GLint kGlNearestMipmapLinear = 0x2702;
inline constexpr GLenum kGlArrayBuffer = 0x8892;
inline constexpr GLenum kGlElementArrayBuffer = 0x8893;
inline constexpr GLenum kGlMaxVertexAttribs = 0x8869;
inline constexpr GLenum kGlMaxTextureSize = 0x0D33;
// Clear bits combine with OR: colour, depth and stencil together are 0x4500.
inline constexpr GLbitfield kGlColorBufferBit = 0x4000;
inline constexpr GLbitfield kGlDepthBufferBit = 0x0100;
inline constexpr GLbitfield kGlStencilBufferBit = 0x0400;
inline constexpr GLenum kGlNoError = 0;
inline constexpr GLenum kGlOutOfMemory = 0x0505;
inline constexpr GLenum kGlVendor = 0x1F00;
inline constexpr GLenum kGlRenderer = 0x1F01;
inline constexpr GLenum kGlVersion = 0x1F02;
inline constexpr GLenum kGlExtensions = 0x1F03;
inline constexpr GLenum kGlRgba = 0x1908;
inline constexpr GLenum kGlUnsignedByte = 0x1401;
inline constexpr GLenum kGlUnsignedShort = 0x1403;
inline constexpr GLenum kGlUnsignedInt = 0x1405;
inline constexpr GLenum kGlRenderbuffer = 0x8D41;
// In ES 3 the read and draw bindings are separate, and binding kGlFramebuffer replaces both.
inline constexpr GLenum kGlReadFramebuffer = 0x8CA8;
inline constexpr GLenum kGlDrawFramebuffer = 0x8CA9;
inline constexpr GLenum kGlColorAttachment0 = 0x8CE0;
inline constexpr GLenum kGlDepthStencilAttachment = 0x821A;
inline constexpr GLenum kGlFramebufferComplete = 0x8CD5;
inline constexpr GLenum kGlRgba8 = 0x8058;
inline constexpr GLenum kGlDepth24Stencil8 = 0x88F0;
inline constexpr GLenum kGlMaxSamples = 0x8D57;
inline constexpr GLenum kGlClampToEdge = 0x812F;
inline constexpr GLenum kGlTextureWrapS = 0x2802;
inline constexpr GLenum kGlTextureWrapT = 0x2803;
// Row alignment starts at 4 bytes. RGBA bytes meet it at any width, but a one-byte format 5 pixels
// wide is read as 8 bytes a row unless this is set to 1.
inline constexpr GLenum kGlUnpackAlignment = 0x0CF5;
inline constexpr GLenum kGlPackAlignment = 0x0D05;
inline constexpr GLenum kGlOne = 1;
// Paired with kGlOne as the source factor, this blends premultiplied colour over the destination.
inline constexpr GLenum kGlOneMinusSrcAlpha = 0x0303;
inline constexpr GLenum kGlFuncAdd = 0x8006;
inline constexpr GLenum kGlFramebufferFlipYMesa = 0x8BBB;
inline constexpr GLenum kGlEqual = 0x0202;
inline constexpr GLenum kGlNotEqual = 0x0205;
inline constexpr GLenum kGlKeep = 0x1E00;
inline constexpr GLenum kGlZero = 0;
inline constexpr GLenum kGlReplace = 0x1E01;
inline constexpr GLenum kGlInvert = 0x150A;
// Stops at 0, whereas the wrapping variants go from 0 to the largest value and back, so nested or
// overlapping counts do not get lost at the ends.
inline constexpr GLenum kGlDecr = 0x1E03;
inline constexpr GLenum kGlIncrWrap = 0x8507;
inline constexpr GLenum kGlDecrWrap = 0x8508;
inline constexpr GLenum kGlFront = 0x0404;
inline constexpr GLenum kGlFrontAndBack = 0x0408;
inline constexpr GLenum kGlLines = 0x0001;
inline constexpr GLenum kGlLineLoop = 0x0002;
inline constexpr GLenum kGlTriangles = 0x0004;
inline constexpr GLenum kGlTriangleStrip = 0x0005;
inline constexpr GLenum kGlFloat = 0x1406;
inline constexpr GLenum kGlRepeat = 0x2901;
inline constexpr GLenum kGlMirroredRepeat = 0x8370;

}  // namespace tq::gles
