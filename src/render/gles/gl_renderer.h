// GLRenderer: the GPU renderer of a stage. It draws in raster units (pixels
// times the stage's factor, y down, the origin top left) into the target on
// top of its stack, fills by stencil-then-cover (a winding pass of fan
// triangles into the stencil's low four bits, then one cover rectangle
// drawn where they are set, which also clears them), clips by scissor and
// by mask levels kept in the stencil's high four bits, defers and merges
// clears, caches every state it sets (program, blend, colour mask,
// stencil function, operations and write mask) so that identical draws
// issue no state calls, and keeps pools of layers.
//
// Mask levels: the high bits hold how many nested masks cover a pixel.
// Content at level k draws where that count is k. Levels past the last
// count the bits can hold are intersected into the deepest one (its
// pixels outside the new mask drop a level), and closing such a level
// draws the enclosing masks again from the paths kept for each level, so
// any depth of masks clips as the software rasterizer clips.
//
// Layers: pushLayer takes a texture target of the size from the pool (or
// makes one) and pushes it; popLayer gives it back to the pool whether it
// was composited or not, so a frame that drops its layers leaks nothing.
//
// The renderer lives on the player's thread, under its display context's
// lock; it needs the context's GL current for every call but the state
// queries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "geometry/geometry.h"
#include "render/gles/fill_styles.h"
#include "render/gles/gl_api.h"
#include "render/gles/gl_texture.h"
#include "render/gles/gradient_ramp.h"
#include "render/gles/render_cache.h"
#include "render/gles/shader_programs.h"
#include "render/gles/triangle_mesh.h"

namespace tq {
class BitmapImage;
class YuvPlanePicture;
}

namespace tq::gles {

// What a cover paints. Solid colours are premultiplied 0..1; a gradient
// gives its record and the matrix from raster units to the gradient square
// (-16384..16384); a bitmap its texture source and the matrix from raster
// units to texels.
struct CoverPaint {
  enum Kind : uint8_t { kSolid, kGradient, kBitmap, kNone };
  Kind kind = kSolid;
  float color[4] = {0, 0, 0, 1};
  GradientRecord gradient;
  TextureSource* texture = nullptr;
  bool smooth = false, repeat = false;
  // A mesh's texture coordinates come per vertex (u, v, t), projective.
  bool meshCoordinates = false;
  // Raster units to the paint's space: u = a x + c y + tx, v = b x + d y + ty;
  // a projective bitmap divides both by px x + py y + pw (positive where
  // anything is drawn), read per fragment.
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool projective = false;
  double px = 0, py = 0, pw = 1;
  // A bitmap paint blended onto the target in a blend mode (1 normal .. 14
  // hardlight; 0: premultiplied over by fixed-function blending), through
  // the colour transform's scale and bias (0..1 of straight colour) when
  // transformed is set.
  int32_t blendMode = 0;
  bool transformed = false;
  float scale[4] = {1, 1, 1, 1}, bias[4] = {0, 0, 0, 0};
  // The paint's pixels replace the target's (blending off).
  bool replace = false;
  // The texels' alpha reads 1 (an image that says it has none), their
  // colour as stored.
  bool opaque = false;
  // A solid paint's stroke program: 2 hairline (GL lines), 3 extruded by
  // the normals on attribute 1 (drawLine, drawRectOutline), 4 to 6 also
  // pushed along the line by the join geometry on attributes 4 and 5
  // (miter, round, square: drawStrokeVertices).
  uint8_t strokeKind = 0;
  bool scale9 = false;  // the stroke's positions map through a scale-9 grid
  // Positions in a shape's own space, mapped to raster units by this
  // matrix (a, b, c, d, tx, ty) in the program and put on whole units
  // (drawBufferedTriangles); null: positions in raster units.
  const float* model = nullptr;
};

// A scale-9 grid as the programs map a position: through composite into
// the grid's space, then by the matrix of the cell it falls in (columns
// split at the centre rectangle's xmin and xmax, a side's own value
// belonging to the cell beyond it; rows at ymin and ymax likewise, cells
// row by row), then through toRoot to raster units. Matrices as a, b, c,
// d, tx, ty.
struct Scale9Transform {
  float inner[4] = {0, 0, 0, 0};  // xmin, ymin, xmax, ymax
  float cells[9][6] = {};
  float toRoot[6] = {1, 0, 0, 1, 0, 0};
  float composite[6] = {1, 0, 0, 1, 0, 0};
};

// A line style's stroke for drawLine and drawRectOutline through the
// stroke programs: the colour (premultiplied 0..1); the width as the style
// holds it (twips); its scale flags (2: the width scales with the
// horizontal axis, 4: with the vertical, 6: not at all, 1/20 pixel a
// twip; others: with both); the draw matrix from the line's space (twips)
// to raster units, which maps the positions too unless a scale-9 grid is
// given: the grid then maps them, and the matrix only sizes the width and
// turns the normals, so a stretched stroke keeps its width.
struct StrokePaint {
  float color[4] = {0, 0, 0, 1};
  float width = 20;
  uint32_t scaleFlags = 0;
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  const Scale9Transform* scale9 = nullptr;
  float miterLimit = 4.0f;  // the miter kind's bound on its tip's reach (StrokeStyle's)
  // A gradient or bitmap paint of an extruded line (its map from raster
  // units), painted instead of the colour; not under a scaling grid.
  const CoverPaint* cover = nullptr;
};

// How a popped layer lands on the target below: its blend mode and the
// colour transform of the group it held.
struct LayerComposite {
  int32_t blendMode = 1;
  bool transformed = false;
  float scale[4] = {1, 1, 1, 1}, bias[4] = {0, 0, 0, 0};
  // The pixels the layer's content can cover (empty: the whole layer);
  // only they are blended, as the blend reads the destination.
  SRECT region{0, 0, 0, 0};
};

// A texture the caller owns, bound by name (layers, a direct context's
// frame).
struct NamedTexture final : TextureSource {
  GLuint name = 0;
  int32_t width = 0, height = 0;
  bool bind(TextureContext& context, int32_t unit, int32_t, int32_t) override {
    context.gl().activeTexture(kGlTexture0 + GLenum(unit));
    context.gl().bindTexture(kGlTexture2D, name);
    return name != 0;
  }
  void unbind(TextureContext&, int32_t) override {}
  void releaseGL(TextureContext*, bool) override {}
  int32_t sourceWidth() const override { return width; }
  int32_t sourceHeight() const override { return height; }
  uint32_t flags(TextureContext&) const override { return 0; }
};

// A path for the stencil: triangles (x, y pairs, three per triangle) whose
// winding under the rule is the path's coverage, and its bounds in raster
// units.
struct StencilPath {
  std::vector<float> triangles;
  bool nonZero = false;
  float xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  bool empty() const { return triangles.size() < 6; }
  void addTriangle(float x0, float y0, float x1, float y1, float x2, float y2);
};

class DeviceTextCache;
class GpuFilterProgram;
class GlyphAtlasCache;
class ShapeMeshWorker;
class BufferPool;
class GLBuffer;
class YuvConversion;
struct FilterPass;
struct FloatRect;

class GLRenderer final : public TextureContext, public MeshDrawTarget {
 public:
  // Counts the stencil's high bits can hold: levels 0..kMaskCount; the
  // value above them marks pixels while a level past the last is formed.
  static constexpr int32_t kStencilMaskLevels = 14;

  // gl: the table (tests pass a counting copy). maskLevels below the
  // default makes the intersection of deeper levels testable.
  explicit GLRenderer(const GlApi& gl, int32_t maskLevels = kStencilMaskLevels);
  ~GLRenderer() override;
  GLRenderer(const GLRenderer&) = delete;
  GLRenderer& operator=(const GLRenderer&) = delete;

  // ---- frames and targets ----
  struct Target {
    GLuint framebuffer = 0;
    int32_t width = 0, height = 0;  // pixels
    int32_t samples = 0;            // layers pushed on it draw with as many
    // The mask levels opened before the target was pushed (set by
    // pushTarget): they clip where the target lands, not inside it.
    size_t maskBase = 0;
  };
  // What a stage's frames are begun on: its display context's lock (taken
  // for the whole frame, recorded as the 2D renderer's) and the target it
  // draws into.
  class FrameHost {
   public:
    virtual ~FrameHost() = default;
    virtual void lockFrame() = 0;
    virtual void unlockFrame() = 0;
    // False: nothing to draw into now.
    virtual bool frameTarget(Target& out) = 0;
  };
  void setFrameHost(FrameHost* host) { host_ = host; }
  // The frame's target (pixels) and units per pixel; the state cache is
  // forgotten (someone else may have used the context), the stack holds
  // the target alone, no mask level is open. Nothing is cleared or locked:
  // the caller holds the context.
  void beginFrame(const Target& target, int32_t unitsPerPixel);
  // A frame on the host's target over update rectangles (pixels; empty
  // ones skipped). With no non-empty rectangle (or no host) it answers
  // false and locks nothing. Otherwise the host stays locked until
  // endFrame (unlocked at once, answering false, when it has no target);
  // depth and stencil are cleared, and each rectangle's colour to argb
  // (0xAARRGGBB, components / 255). One rectangle over the whole target is
  // one deferred clear; otherwise each rectangle is cleared under its own
  // scissor and drawing is held to the rectangles by a mask level of the
  // frame, which endFrame closes.
  bool beginFrameRects(const SRECT* rects, int32_t count, uint32_t argb, int32_t unitsPerPixel);
  // Applies pending clears, pops what is left, unlocks the host when
  // beginFrameRects locked it; in debug builds asserts no GL error is
  // pending.
  void endFrame();
  // Between beginFrameRects and endFrame.
  bool inHostFrame() const { return hostLocked_; }
  void pushTarget(const Target& target);
  void popTarget();
  int32_t targetDepth() const { return int32_t(targets_.size()); }

  // A clear of the current target's colour (premultiplied), stencil to 0;
  // applied at the next draw, merged with any clear still pending.
  void clear(float r, float g, float b, float a);
  // Scissor in pixels (null: off).
  void setScissor(const SRECT* pixels);

  // ---- drawing ----
  // Stencil-then-cover: path's coverage painted with paint where the
  // current mask level holds.
  void fillPath(const StencilPath& path, const CoverPaint& paint);
  // A convex polygon (raster units) of 3 to 16 points painted directly as
  // a fan; any other count draws nothing.
  static constexpr int32_t kMaxPolygonPoints = 16;
  void drawPolygon(const float* xy, int32_t points, const CoverPaint& paint);

  // ---- strokes ----
  // The width factor of the paint's scale flags at unitsPerPixel: a + c,
  // d + b, unitsPerPixel / 20, or the matrix's mean scale,
  // sqrt(((a + c)^2 + (d + b)^2) / 2).
  static float strokeWidthScale(const StrokePaint& paint, int32_t unitsPerPixel);
  // Half an extruded stroke's width in raster units: at least half a pixel.
  static float halfStrokeWidth(const StrokePaint& paint, int32_t unitsPerPixel);
  // A hairline's GL line width in pixels: at least 1.
  static float hairlineWidth(const StrokePaint& paint, int32_t unitsPerPixel);
  // A line from (x0, y0) to (x1, y1) and a rectangle's outline (corners
  // (x0, y0) and (x1, y1)), positions in the paint's line space, drawn
  // where the current mask level holds: as GL lines (a hairline) or
  // extruded by half the width on each side, the outline's corners
  // bevelled. A matrix without an inverse, or a mask being formed (between
  // beginMask and endMask), draws nothing.
  void drawLine(float x0, float y0, float x1, float y1, const StrokePaint& paint, bool hairline);
  void drawRectOutline(float x0, float y0, float x1, float y1, const StrokePaint& paint, bool hairline);
  // Triangles of stroke vertices through the program of stroke kind 3 to
  // 6, seven floats a vertex: position (line space), normal, join angle and
  // the kind's join id. Each is pushed out by half the width along its
  // normal; kind 4 (miter) also along the line by id times the angle's
  // x / y, held to the paint's miter limit, in half widths; kind 5 (round)
  // by id times (1 - y) times x half widths along it and y along the
  // normal; kind 6 (square) by id times x half widths along it. Another
  // kind, fewer than three vertices, a singular matrix or a mask being
  // formed draw nothing.
  void drawStrokeVertices(const float* vertices, int32_t count, int32_t kind, const StrokePaint& paint);

  // Shape meshes. A region's triangles in raster units (they do not
  // overlap, so a translucent paint lands once a pixel); while a mask
  // forms they join it instead.
  void drawTriangleList(const float* xy, int32_t vertices, const CoverPaint& paint);
  // The same from GL buffers: positions (x, y floats in the shape's space,
  // paint.model taking them to raster units, each put on whole units as
  // drawTriangleList's callers put theirs) and triangle indices of 16
  // bits, or 32 where uint32Indices(). False, drawing nothing, without a
  // target, while a mask forms (masks take their coverage from client
  // memory), without paint.model, with a buffer that has no name or with
  // 32-bit indices the context does not take.
  bool drawBufferedTriangles(GLBuffer& positions, GLBuffer& indices, const CoverPaint& paint);
  // Whether drawBufferedTriangles can draw (GL has buffer objects).
  bool canDrawBuffers() const { return gl_.bindBuffer && gl_.bufferData && gl_.drawElements && gl_.genBuffers; }
  // Whether the context draws 32-bit indices (GL ES 3, or ES 2's
  // element-index-uint extension): set by whoever made the context, off
  // until then, so shape meshes past 65,535 vertices fall back.
  void setUint32Indices(bool on) { uint32Indices_ = on; }
  bool uint32Indices() const { return uint32Indices_; }
  // The pool the shape meshes' vertex and index buffers come from; its
  // names go with releaseGL (the meshes make theirs again on their next
  // draw).
  BufferPool& bufferPool();
  // A mesh stroke's vertices (x, y, normal x, normal y in the line's
  // space, the paint's matrix taking them to raster units): GL lines for
  // a hairline, else triangles pushed out along their normals. once: the
  // pieces overlap (joins, fans, neighbouring quadrilaterals) and the
  // paint is translucent, so the covered pixels are stencilled first and
  // painted once. A mask being formed takes no strokes.
  void drawStrokeMesh(const float* vertices, int32_t count, bool hairline, const StrokePaint& paint, bool once);
  // The same with a thick line's triangles kept in GL buffers (the mesh's
  // positions and normals, one per vertex, and the line's indices)
  // drawn before the client-memory ones (vertices may be null: none), in
  // each pass of a translucent line, so every covered pixel is painted
  // once. Buffers without names are ignored.
  struct StrokeBuffers {
    GLBuffer* positions = nullptr;
    GLBuffer* normals = nullptr;
    GLBuffer* indices = nullptr;
  };
  void drawStrokeMesh(const StrokeBuffers* kept, const float* vertices, int32_t count, bool hairline,
                      const StrokePaint& paint, bool once);
  bool maskForming() const { return maskOpen_; }
  // The thread that builds shape meshes too slow to build in a frame
  // (shape_mesh_worker.h), started with its first job; joined when the
  // renderer goes.
  ShapeMeshWorker& meshWorker();
  // How many shapes took each path: a mesh of their own, or the stencil
  // drawer's edge lists (a refused, failed or not yet built mesh).
  enum class ShapePath : int32_t { kMesh = 0, kStencil = 1 };
  void countShape(ShapePath path) { ++shapePaths_[int32_t(path)]; }
  int64_t shapesDrawn(ShapePath path) const { return shapePaths_[int32_t(path)]; }

  // ---- triangle meshes (TriangleMesh::draw) ----
  // Positions in raster units. A fill with the mesh's own coordinates
  // reads (u, v, t) projectively; otherwise the fill's matrix (bitmap
  // pixels to raster units) places the bitmap. Drawn where the current
  // mask level holds; with culling, a triangle draws when its turn on the
  // target (y down: clockwise positive) times the culling is negative, as
  // the drawing code culls.
  bool prepareMeshFill(const BitmapFillStyle& fill) override;
  void drawUVTTriangles(const MeshVertex* vertices, int32_t vertexCount, const uint16_t* indices, int32_t indexCount,
                        int32_t culling) override;

  // ---- masks ----
  // Opens a level: every addMaskPath until endMask adds to its union; the
  // level clips from endMask until popMask.
  void beginMask();
  void addMaskPath(const StencilPath& path);
  void endMask();
  void popMask();
  // Levels open in the current target.
  int32_t maskDepth() const;
  int32_t maskLevels() const { return maskLevels_; }

  // ---- layers ----
  // A texture target of the size pushed on the stack (from the pool when
  // one fits), cleared to transparent; popLayer composites it 1:1 onto the
  // target below when composite is set (in the blend mode, through the
  // colour transform, where that target's mask levels hold), and always
  // returns it to the pool.
  bool pushLayer(int32_t width, int32_t height);
  void popLayer(bool composite, const LayerComposite& how = {});
  // Pops the top layer and lands it through a blend run on the CPU (a
  // blend shader's): blend gets the layer's pixels and the target's below
  // over region (pixels; empty: the whole layer) as premultiplied R G B A
  // rows, top first, and writes its result into below, which then replaces
  // the target's pixels there where the target's mask levels hold. The
  // layer returns to the pool.
  using CpuBlend = std::function<void(const uint8_t* layer, uint8_t* below, int32_t width, int32_t height)>;
  void popLayerThrough(const CpuBlend& blend, const SRECT& region);
  int32_t layerDepth() const { return int32_t(liveLayers_.size()); }

  // Blend modes run in the fragment stage when the driver reads the
  // destination there (framebuffer fetch), else as their fixed-function
  // groups (fixedFunctionBlend). Tests turn fetch off to run the fallback.
  bool framebufferFetch();
  // The programs are made again for the other form.
  void setFramebufferFetchAllowed(bool allowed);
  int32_t pooledLayers() const { return int32_t(pool_.size()); }
  // The pool's choice for a layer of w x h among free layers of the sizes
  // given: the lowest 3 max(W, w) max(H, h) - w h - 2 W H below 0xFFFFFFF,
  // the first on ties (-1: none fits, a new layer is made). A layer
  // smaller than asked on a side grows to the larger sizes.
  static int64_t layerCost(int32_t W, int32_t H, int32_t w, int32_t h);
  static int32_t chooseLayer(const std::vector<std::pair<int32_t, int32_t>>& sizes, int32_t w, int32_t h);
  int32_t layersMade() const { return layersMade_; }

  // ---- filter chains ----
  // A texture of premultiplied rows top first (frameTexture's), its size.
  struct FilterSource {
    GLuint texture = 0;
    int32_t width = 0, height = 0;
  };
  // Runs the chain over rect (pixels of the source) through the auxiliary
  // texture and the ping-pong pair, each filter's input its predecessor's
  // result; the last pass lands on the current target at dest (pixels: the
  // source rectangle's place there) moved by the chain's offsets, in how's
  // blend mode and colour transform, where the target's mask levels hold,
  // and dest becomes the rectangle it covered. False, drawing nothing, when
  // a filter has no program; false when a pass's program cannot be made.
  bool applyFilters(const FilterSource& source, const SRECT& rect, FloatRect& dest,
                    const std::vector<GpuFilterProgram*>& chain, const LayerComposite& how, float scaleX,
                    float scaleY);
  int64_t filterPasses() const { return filterPasses_; }
  // Pixels r of the current target as premultiplied R G B A rows, top
  // first (multisampled targets resolved first).
  void readTargetRows(const SRECT& r, uint8_t* out);

  // A texture of premultiplied R G B A rows (top first) for the draws of
  // this frame; deleted at endFrame. 0 when the size passes the limit.
  GLuint frameTexture(int32_t width, int32_t height, const uint8_t* rgba);
  // A texture of a video picture's planes, converted on the GPU
  // (YuvConversion: the software conversion's pixels, opaque, rows top
  // first); 0 when the planes are not valid, a side passes the limit or GL
  // refuses. The texture is the renderer's, kept across frames: a picture
  // drawn again (the same serial) is not converted again, and a new one of
  // the same size reuses its storage. The current target and the cached
  // state are kept.
  GLuint yuvFrameTexture(const YuvPlanePicture& picture);
  int64_t yuvConversions() const;

  // Filter lookup textures (displacement maps) kept across frames, so a
  // chain painted again over an unchanged map uploads nothing. A map is
  // its source rows (sourceWidth x sourceHeight, compared byte for byte)
  // at the size it goes up at. keptFilterMap: its texture, or 0 when not
  // kept. keepFilterMap uploads rgba (width x height R G B A rows, top
  // first) as its texture and keeps it, dropping the least recently used
  // past a small budget (the newest always stays); 0 when the size passes
  // the texture limit. Both leave the texture bound on unit 0.
  GLuint keptFilterMap(const std::shared_ptr<const std::vector<uint8_t>>& source, int32_t sourceWidth, int32_t sourceHeight, int32_t width,
                       int32_t height);
  GLuint keepFilterMap(const std::shared_ptr<const std::vector<uint8_t>>& source, int32_t sourceWidth, int32_t sourceHeight, int32_t width,
                       int32_t height, const uint8_t* rgba);
  int64_t filterMapUploads() const { return filterMapUploads_; }

  // ---- glyphs ----
  // The glyph atlas cache, made on first use; told of each frame by
  // beginFrame, its textures dropped (images kept) by releaseGL.
  GlyphAtlasCache& glyphAtlas();
  // The cache when one was made (null before the first glyph).
  const GlyphAtlasCache* glyphAtlasIfMade() const { return glyphAtlas_.get(); }
  // Coloured glyph quads from one texture through the glyph program:
  // positions in raster units, texel coordinates, one colour (0xAARRGGBB,
  // straight) a vertex, 16-bit indices; coverage from the texels' alpha,
  // premultiplied over, where the current mask level holds.
  void drawGlyphQuads(TextureSource& texture, const float* positions, const float* texels, const uint32_t* colours,
                      int32_t vertices, const uint16_t* indices, int32_t indexCount);

  // The device text caches of this renderer's runs: linked by each cache,
  // all destroyed (their runs' pointers cleared) by releaseGL.
  void linkDeviceTextCache(DeviceTextCache* cache);
  void unlinkDeviceTextCache(DeviceTextCache* cache);
  int32_t deviceTextCacheCount() const;
  // Device text runs drawn as quads and textures rendered for them, over
  // the renderer's life.
  struct DeviceTextStats {
    int64_t quads = 0;
    int64_t renders = 0;
  };
  const DeviceTextStats& deviceTextStats() const { return deviceTextStats_; }
  DeviceTextStats& deviceTextStats() { return deviceTextStats_; }

  // ---- caches ----
  // This renderer's programs in the process-wide table.
  int32_t programCount() const;
  GradientRampCache& ramps() { return ramps_; }
  RenderCache& renderCache() { return renderCache_; }
  // Calls that changed GL state (program, blend, masks, stencil, scissor,
  // viewport, framebuffer): a test's view of the cache.
  int64_t stateCalls() const { return stateCalls_; }
  int64_t drawCalls() const { return drawCalls_; }
  // This renderer's number (programs and kept textures are its own).
  uint64_t id() const { return id_; }
  // Uploads of kept bitmap textures (ImageTextureRegistry) for any
  // renderer: a test's view of texture reuse.
  static int64_t keptTextureUploads();
  // The texture of an image kept across frames (uploaded again only after
  // its pixels changed; bound on unit 0), 0 when none can be made.
  GLuint keptTexture(BitmapImage& image);
  // Drops every GL object (programs, ramps, layers).
  void releaseGL();

  // ---- TextureContext (ramps and bitmap textures) ----
  const GlApi& gl() const override { return gl_; }
  bool makeCurrent() override { return true; }
  int32_t maxTextureSize() override;
  const FormatTable& formats() const override { return formats_; }

 private:
  struct StencilState {
    GLenum func = kGlAlways;
    GLint ref = 0;
    GLuint mask = 0xff, writeMask = 0xff;
    GLenum fail = kGlKeep, zfail = kGlKeep, pass = kGlKeep, backPass = kGlKeep;
    bool operator==(const StencilState&) const = default;
  };
  // A layer draws into its framebuffer; with samples that holds
  // multisampled colour, resolved into the texture's framebuffer when the
  // layer is popped.
  struct Layer {
    GLuint texture = 0, framebuffer = 0, depthStencil = 0, colour = 0, resolve = 0;
    int32_t width = 0, height = 0, samples = 0;
    int32_t usedWidth = 0, usedHeight = 0;  // the part pushed as the target
  };
  void deleteLayer(Layer& l);
  // Takes this renderer's programs out of the table and deletes them (the
  // context current).
  void dropPrograms();
  // Draws a stroke's vertices as mode: x, y, normal x, normal y for kinds
  // 2 and 3; and angle x, y and the join id for kinds 4 to 6.
  void drawStroke(const float* vertices, int32_t count, GLenum mode, const StrokePaint& paint, int32_t kind,
                  const StencilState* stencil = nullptr, bool colour = true, const StrokeBuffers* kept = nullptr);
  // Rows r (pixels, y down) of framebuffer fb of height h, top first; a
  // multisampled one (samples > 0, width w) is resolved first.
  void readRows(GLuint fb, int32_t w, int32_t h, int32_t samples, const SRECT& r, uint8_t* out);
  // (Re)makes the layer's storage at its size and samples.
  void makeLayerStorage(Layer& l);
  // The filter pass's program (made and cached on first use), or null.
  glsl::GLProgram* filterProgram(GpuFilterProgram& filter, int32_t index, const FilterPass& pass, bool transformed);
  // Draws one pass from input (and the auxiliary texture) into target:
  // intermediate passes unblended in the texture's row order, the final
  // one through the renderer's view where the mask levels hold.
  void drawFilterPass(glsl::GLProgram& program, GpuFilterProgram& filter, int32_t index, const FilterPass& pass,
                      const FilterSource& input, const Target& target, bool final, const LayerComposite& how);
  // A fixed layer (0 auxiliary, 1 and 2 the ping-pong pair) at least w x h.
  Layer& fixedLayer(int32_t which, int32_t w, int32_t h);
  struct MaskLevel {
    std::vector<StencilPath> paths;
  };

  void flushClear();
  void applyStencil(const StencilState& s);
  void setColorWrites(bool on);
  void setBlend(bool on);
  // Blending for a paint: premultiplied over, its mode's fixed-function
  // group, or off when the shader blends.
  void blendFor(const CoverPaint& paint);
  void setBlendFunc(GLenum srcRgb, GLenum dstRgb, GLenum srcA, GLenum dstA, GLenum equation);
  bool useProgram(const CoverPaint& paint);
  // The program the last useProgram put in use.
  glsl::GLProgram* usedProgram_ = nullptr;
  void drawTriangles(const float* xy, int32_t vertices, GLenum mode);
  // The stencil state content is drawn under: at the current mask level.
  StencilState contentStencil() const;
  // Readies a content draw with paint (stencil, colour writes, blending,
  // program); false when the paint's program could not be had.
  bool beginContentDraw(const CoverPaint& paint);
  void stencilPass(const StencilPath& path, GLint levelRef);
  void coverRect(float x0, float y0, float x1, float y1, const CoverPaint* paint, const StencilState& s);
  void wholeTargetPass(const StencilState& s);
  // Mask level passes: raise the pixels at `from` inside path to `to`.
  void raiseInside(const StencilPath& path, int32_t from, int32_t to);
  // Lowers count `from` by one everywhere (the low bits left clear).
  void lowerLevel(int32_t from);
  void openLevel(const MaskLevel& level, int32_t depth);
  int32_t contentLevel() const;

  const GlApi& gl_;
  FrameHost* host_ = nullptr;
  bool hostLocked_ = false;
  // A depth clear goes with the next pending clear.
  bool clearDepth_ = false;
  int32_t maskLevels_;
  int32_t units_ = 1;
  std::vector<Target> targets_;
  std::vector<MaskLevel> masks_;
  bool maskOpen_ = false;
  // Pending clear.
  bool clearPending_ = false;
  float clearColor_[4] = {};
  // Cached state (valid_ false: unknown, the next set issues the call).
  bool valid_ = false;
  StencilState stencil_;
  bool colorWrites_ = true, blend_ = false, stencilOn_ = false;
  GLenum blendFunc_[5] = {};
  int8_t fetch_ = -1;  // unknown until asked
  CoverPaint meshPaint_;
  bool meshOwnCoordinates_ = false;
  double meshInverse_[6] = {1, 0, 0, 1, 0, 0};  // raster units to texels
  bool fetchAllowed_ = true;
  GLuint program_ = 0;
  GLuint boundFramebuffer_ = 0;
  SRECT scissor_{};
  bool scissorOn_ = false;
  int32_t viewportW_ = -1, viewportH_ = -1;
  int64_t stateCalls_ = 0, drawCalls_ = 0;
  bool uint32Indices_ = false;
  int64_t shapePaths_[2] = {0, 0};
  std::unique_ptr<ShapeMeshWorker> meshWorker_;
  std::unique_ptr<BufferPool> bufferPool_;
  // The solid programs' colour (a constant vertex attribute, shared by them all).
  float solidColor_[4] = {};
  bool solidColorValid_ = false;
  // Uniforms each program holds: the view it was loaded for, its colour
  // transform.
  struct Loaded {
    GLuint program = 0;
    int32_t width = -1, height = -1, units = 0;
    float scale[4] = {}, bias[4] = {};
    bool transformValid = false;
  };
  std::vector<Loaded> loaded_;
  // The key's program (made on first use) in use with the view loaded.
  bool useKeyedProgram(const ShaderKey& key, glsl::GLProgram*& program, std::vector<Loaded>::iterator& known);
  std::unique_ptr<GlyphAtlasCache> glyphAtlas_;
  DeviceTextCache* deviceTextCaches_ = nullptr;
  DeviceTextStats deviceTextStats_;
  // A new texture of the rows, bound on unit 0; 0 past the size limit.
  GLuint uploadTexture(int32_t width, int32_t height, const uint8_t* rgba);
  std::vector<GLuint> frameTextures_;
  std::unique_ptr<YuvConversion> yuv_;
  GLuint videoTexture_ = 0;
  int32_t videoWidth_ = 0, videoHeight_ = 0;
  uint64_t videoSerial_ = 0;
  struct KeptMap {
    std::shared_ptr<const std::vector<uint8_t>> source;
    int32_t sourceWidth = 0, sourceHeight = 0, width = 0, height = 0;
    GLuint texture = 0;
    uint64_t lastUse = 0;
  };
  std::vector<KeptMap> keptMaps_;
  uint64_t mapUses_ = 0;
  int64_t filterMapUploads_ = 0;
  std::vector<Layer> pool_;
  Layer fixed_[3];
  int64_t filterPasses_ = 0;
  std::vector<Layer> liveLayers_;
  int32_t layersMade_ = 0;
  int32_t maxTexture_ = 0;

  GradientRampCache ramps_;
  RenderCache renderCache_;
  FormatTable formats_;
  uint64_t id_;
};

}  // namespace tq::gles
