// GLDevice3D: the 3D device over OpenGL ES 2 or 3 on a GL context lent by a
// GlContextHost (the display context of the window, or the headless host).
// It makes no context of its own: every GL call runs inside the host's lock
// (kind 5, owner the device), and the device keeps a cache of the GL state
// it set so a draw sends only what changed. When the lock reports that
// someone else used the context, the whole cache is forgotten and the next
// draw resends everything.
//
// Resources live in GL: textures (2D, cube, rectangle; RGBA8, 565, 4444,
// half floats, and the block formats as DXT1/DXT5 where the GPU takes them:
// bitmap uploads are then encoded here, block uploads stored as they are),
// index and vertex buffers, and programs translated by GlslWriter into a
// GLProgram. The back buffer is a framebuffer object of the device (colour
// renderbuffer, and depth/stencil when configured with it); drawToPixels
// reads it back. Render to texture attaches the output-0 texture to a
// cached framebuffer object of its kind (size, depth and stencil, format;
// up to 16, each with its own depth/stencil renderbuffer, those unused
// between two presents destroyed), colour outputs 1 to 3 beside it (GL ES
// 3 draw buffers). Instanced draws set each instance stream's divisor. An
// anti-aliased back buffer is multisampled (GL ES 3: 2^antiAlias samples,
// as many as GL takes) and resolved for read-backs; an anti-aliased bgra
// texture target drawn alone draws into a multisampled renderbuffer of its
// framebuffer, resolved into the texture when another target is chosen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gpu3d/device/device3d.h"
#include "shader3d/glsl/gl_context.h"

namespace tq::gles {
class YuvConversion;
}

namespace tq::gpu3d {

// The GL compressed internal format of a set of compressed-format bits: the
// first bit set of 0x01 DXT1, 0x04 PVRTC 4 bpp RGB, 0x10 DXT5, 0x40 PVRTC
// 4 bpp RGBA, 0x08 ETC2 RGB8, 0x80 ETC2 RGBA8 (sRGB twins where GL has
// them); 0 when no bit is set.
uint32_t glCompressedFormatFor(uint32_t bits, bool srgb);

// The GL internal format, format and type of a texture format on a GPU of
// that generation; block formats take their compressed internal format
// from the GPU's compressed-format bits (the low four for colour, the high
// four for colour with alpha). False when no internal format results.
struct GlTextureFormat {
  uint32_t internalFormat = 0, format = 0, type = 0;
};
bool selectCompressedFormat(uint32_t textureFormat, uint32_t compressedBits, int generation, GlTextureFormat& out);

class GLDevice3D final : public Device3D {
 public:
  static constexpr int kLockKind = 5;

  // profile -1: the highest level the GPU supports is chosen in initialize.
  GLDevice3D(glsl::GlContextHost& host, int32_t profile, int32_t apiVersion);
  ~GLDevice3D() override;

  // Probes the GPU (version, limits), picks or checks the profile. False
  // when the lock cannot be taken or the GPU cannot carry the profile.
  bool initialize() override;
  bool drawToPixels(uint32_t* bgra) override;
  int32_t driverKind() const override { return 2; }
  std::string driverInfo() const override;
  int32_t maxRenderTargetSize() const override { return maxRenderSize_; }
  uint32_t compressedFormatMask() const override { return compressedFormats_; }

  // GL state calls sent by draws and clears so far (the state cache's
  // tests: identical draws send none).
  uint64_t stateCalls() const { return stateCalls_; }
  glsl::GlContextHost& host() const { return host_; }

  // The device's lock; forgets the state cache when someone else used the
  // context since.
  class Lock {
   public:
    explicit Lock(GLDevice3D& device);
    bool failed() const { return lock_.failed(); }

   private:
    glsl::GlContextLock lock_;
  };
  // Unit 0's texture and the array buffer binding were disturbed.
  void forgetUploadBindings();
  // A GL texture is being deleted: a framebuffer it is attached to gets its
  // attachment sent again (GL may give the name to a new texture).
  void forgetTexture(uint32_t name);
  // A GL texture's own image is about to change (an upload): samples not
  // yet resolved into it are resolved first, and its next draw starts from
  // the texture's image.
  void settleTexture(uint32_t name);
  // Render-to-texture targets cached now (tests).
  size_t textureTargets() const;
  // A video picture's planes converted on the GPU into level 0 of the GL
  // texture (made at the picture's size unless `sized` says the last
  // conversion into it made that size) inside the caller's lock; every
  // state is sent again afterwards. False when the planes are not valid,
  // a side passes GL's texture limit or GL refuses.
  bool convertPlanes(const YuvPlanePicture& picture, uint32_t texture, bool sized);
  int64_t planeConversions() const;

 protected:
  bool drawState(const RenderState3D& state) override;
  void present() override;
  TextureResource3D* makeTexture(int32_t type, uint32_t width, uint32_t height, uint32_t format,
                                 bool optimize, uint32_t streaming) override;
  Program3DResource* makeProgram() override;
  IndexBuffer3DResource* makeIndexBuffer(uint32_t numIndices, int32_t usage) override;
  VertexBuffer3DResource* makeVertexBuffer(uint32_t numVertices, uint32_t data32, int32_t usage,
                                           uint32_t instances) override;

 private:
  struct Cache;
  struct Targets;
  bool bindTarget(const RenderState3D& state, int32_t& width, int32_t& height, bool& depth,
                  bool& flipped);
  bool sendDraw(const RenderState3D& state, int32_t width, int32_t height, bool depth,
                     bool flipped);
  void forgetState();
  // Resolves the multisampled texture target drawn into last (inside the
  // lock; nothing when none waits).
  void resolvePending();

  glsl::GlContextHost& host_;
  std::unique_ptr<Cache> cache_;
  std::unique_ptr<gles::YuvConversion> yuv_;
  int32_t maxTexture_ = 0;
  std::unique_ptr<Targets> targets_;
  std::string renderer_, version_;
  int32_t maxRenderSize_ = 2048;
  int32_t maxAttributes_ = 16;
  bool contextFailed_ = false;
  uint32_t compressedFormats_ = 0;
  uint64_t stateCalls_ = 0;
  // Wireframe draws: the drawn triangles' edges as line indices, sent
  // through a buffer of the device's own.
  uint32_t lineIndices_ = 0;  // a GL buffer name
  std::vector<uint16_t> lines_;
};

}  // namespace tq::gpu3d
