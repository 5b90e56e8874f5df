/*
 * Writes GLSL ES source for fill, quad and glyph draws from a key's family and flag bits, links
 * it, and caches the linked programs by key and owner. programSource picks a builder by family;
 * the builders append the colour lookup, any colour transform, the blend lines and the write to
 * gl_FragColor in that order, all working on the shader variable cur_color. linkProgram turns the
 * strings into a program, and ProgramCache owns it until the cache is cleared or its owner takes
 * it back. The functions at the end pick a blend mode from a stack and give the fixed-function
 * state that stands in for a mode when the shader cannot read the destination.
 */
#include "render/gles/shader_programs.h"

#include <algorithm>

#include "shader3d/glsl/glsl_writer.h"

namespace tq::gles {

// Equal keys must hash alike, since the hash picks the bucket; a collision only lengthens a chain,
// because lookups compare the key itself. Only the low 32 bits of the owner take part here, while
// matchesProbe compares it whole.
uint32_t ShaderKey::hash() const {
  uint32_t h = family ^ flags ^ uint32_t(owner);
  for (size_t i = 0; i < extra.size(); ++i) {
    const uint32_t w = extra[i], s = uint32_t(i % 16);
    h ^= (w >> s) ^ (w << s);
  }
  return h;
}

// Not symmetric: a stored key without extra words accepts a probe whatever its extra words are,
// while one that has them needs an exact match. Call it on the stored key, with the wanted key as
// the probe.
bool ShaderKey::matchesProbe(const ShaderKey& probe) const {
  if (family != probe.family || flags != probe.flags || owner != probe.owner) return false;
  return extra.empty() || extra == probe.extra;
}

// A node of a bucket's singly linked chain. The chain holds it by raw pointer, so code that
// unlinks a node must also relink or delete it; deleting it destroys the program unless that was
// moved out first.
struct ProgramCache::Entry {
  ShaderKey key;
  std::unique_ptr<glsl::GLProgram> program;
  Entry* next = nullptr;
};

// The bucket count has to stay a power of two, because bucketOf masks with it: it starts at 16,
// grow doubles it and reset returns it to 16.
ProgramCache::ProgramCache() : buckets_(16, nullptr) {}

ProgramCache::~ProgramCache() {
  // Whatever is left belongs to renderers that can no longer take it: no
  // GL call here (no context is current), their contexts free the names.
  for (Entry*& head : buckets_) {
    while (head) {
      Entry* e = head;
      head = e->next;
      // Must come before the delete, which destroys the program object.
      if (e->program) e->program->abandonGL();
      delete e;
    }
  }
  // No null check is needed: reset puts only non-null programs on this list.
  for (auto& [owner, program] : retired_) program->abandonGL();
}

// Folds the upper bytes of the hash into the low bits before masking, so that flags high in the
// word still spread small tables. For 0x12345678 the low byte becomes 0x78 ^ 0x56 ^ 0x34 ^ 0x12 =
// 0x08, its upper nibble adds 0, and with 16 buckets the result is bucket 8.
uint32_t ProgramCache::bucketOf(uint32_t h, int32_t bucketCount) {
  const uint32_t f = h ^ (h >> 8) ^ (h >> 16) ^ (h >> 24);
  return (f ^ (f >> 4)) & uint32_t(bucketCount - 1);
}

// Returns null on a miss. The cache keeps ownership, so the pointer is good only until the entry
// is replaced, removed, cleared or reset.
glsl::GLProgram* ProgramCache::find(const ShaderKey& key) const {
  for (Entry* e = buckets_[bucketOf(key.hash(), bucketCount())]; e; e = e->next) {
    if (e->key.matchesProbe(key)) return e->program.get();
  }
  return nullptr;
}

// Takes ownership and returns the plain pointer for immediate use. Adding a key that is already
// present swaps its program and leaves the size alone.
glsl::GLProgram* ProgramCache::add(const ShaderKey& key, std::unique_ptr<glsl::GLProgram> program) {
  Entry*& head = buckets_[bucketOf(key.hash(), bucketCount())];
  for (Entry* e = head; e; e = e->next) {
    // The extra words are compared again because matchesProbe lets an entry without any accept
    // every probe; such an entry must not be overwritten by a more specific key.
    if (e->key.matchesProbe(key) && e->key.extra == key.extra) {
      // The assignment destroys the program held before, so pointers to it from earlier calls
      // become invalid.
      e->program = std::move(program);
      return e->program.get();
    }
  }
  auto* e = new Entry{key, std::move(program), head};
  head = e;
  glsl::GLProgram* out = e->program.get();
  // Keeps the table at most half full: with 16 buckets the eighth entry triggers the doubling to
  // 32. After grow the reference head no longer names a bucket of the live table, so nothing may
  // use it below; the returned pointer stays good because nodes are relinked, not copied.
  if (++size_ >= bucketCount() / 2) grow();
  return out;
}

void ProgramCache::grow() {
  std::vector<Entry*> old(buckets_.size() * 2, nullptr);
  // After the swap buckets_ is the empty, larger table and old holds the chains, so bucketCount()
  // in the loop already gives the new size.
  old.swap(buckets_);
  for (Entry* head : old) {
    while (head) {
      Entry* e = head;
      // The next node is read first, since relinking the entry overwrites its next pointer.
      head = e->next;
      Entry*& to = buckets_[bucketOf(e->key.hash(), bucketCount())];
      e->next = to;
      to = e;
    }
  }
}

// Destroys the programs, retired ones included, without the abandonGL call that the destructor
// makes. The bucket array keeps its grown size.
void ProgramCache::clear() {
  for (Entry*& head : buckets_) {
    while (head) {
      Entry* e = head;
      head = e->next;
      delete e;
    }
  }
  size_ = 0;
  retired_.clear();
}

// Hands the owner's programs to the caller by appending them to out, both cached and retired, so
// the caller decides when they are destroyed. Other owners' entries keep their place.
void ProgramCache::removeOwner(uint64_t owner, Programs* out) {
  for (Entry*& head : buckets_) {
    // Walks with a pointer to the link instead of to the node, so the head and a middle entry are
    // unlinked the same way. After a removal the link already names the next entry, so it must not
    // advance.
    for (Entry** at = &head; *at;) {
      Entry* e = *at;
      if (e->key.owner != owner) {
        at = &e->next;
        continue;
      }
      *at = e->next;
      if (e->program) out->push_back(std::move(e->program));
      delete e;
      --size_;
    }
  }
  takeRetired(owner, out);
}

// Collects the programs that reset set aside for this owner and tells whether there were any.
// Entries still in the buckets are left alone.
bool ProgramCache::takeRetired(uint64_t owner, Programs* out) {
  bool any = false;
  for (auto it = retired_.begin(); it != retired_.end();) {
    if (it->first != owner) {
      ++it;
      continue;
    }
    out->push_back(std::move(it->second));
    it = retired_.erase(it);
    any = true;
  }
  return any;
}

// Counts cached entries only; programs waiting on the retired list are not included.
int32_t ProgramCache::countOf(uint64_t owner) const {
  int32_t n = 0;
  for (const Entry* head : buckets_)
    for (const Entry* e = head; e; e = e->next) n += e->key.owner == owner;
  return n;
}

// Empties the table without destroying a program: each is parked under its owner until takeRetired
// or removeOwner fetches it. Lookups miss from then on, so programs are built anew.
void ProgramCache::reset() {
  for (Entry*& head : buckets_) {
    while (head) {
      Entry* e = head;
      head = e->next;
      if (e->program) retired_.emplace_back(e->key.owner, std::move(e->program));
      delete e;
    }
  }
  std::vector<Entry*>(16, nullptr).swap(buckets_);
  size_ = 0;
}

namespace {

// With "enable" a compiler that lacks the extension only warns, while "require" below makes that
// an error.
constexpr const char* kFetchNV = "#extension GL_NV_shader_framebuffer_fetch : enable\n";
constexpr const char* kFetchEXT = "#extension GL_EXT_shader_framebuffer_fetch : require\n";

// The blend lines over the destination, named gl_LastFragColor (the EXT
// form reads it as gl_LastFragData[0]).
const char* fetchBlendCode(uint32_t mode) {
  // The formulas take premultiplied colour on both sides and leave the result in cur_color. Modes
  // 1 and 2 are plain source-over: a half-transparent red of 0.5 over an opaque 0.2 gives 0.2 *
  // 0.5 + 0.5 = 0.6.
  switch (mode) {
    case 1:
    case 2:
      return "float a = 1.0 - cur_color.a;\ncur_color = gl_LastFragColor * a + cur_color;\n";
    case 3:
      return "float sa = 1.0 - cur_color.a;\nfloat da = 1.0 - gl_LastFragColor.a;\n"
             "cur_color = sa * gl_LastFragColor + (da + gl_LastFragColor) * cur_color;\n";
    case 4:
      return "cur_color = ( gl_LastFragColor + cur_color ) - ( gl_LastFragColor * cur_color );\n";
    case 5:
      return "vec4 t = gl_LastFragColor + cur_color;\nvec4 k1 = t - gl_LastFragColor * cur_color.a;\n"
             "vec4 k0 = t - cur_color * gl_LastFragColor.a;\nk0.a = k1.a;\ncur_color = max(k0,k1);\n";
    case 6:
      return "vec4 t = gl_LastFragColor + cur_color;\nvec4 k1 = t - gl_LastFragColor * cur_color.a;\n"
             "vec4 k0 = t - cur_color * gl_LastFragColor.a;\nk0.a = k1.a;\ncur_color = min(k0,k1);\n";
    case 7:
      // Only rgb is doubled, so alpha stays Sa + Da - Sa * Da. For opaque 0.75 and 0.25 the
      // smaller product is 0.25, and 0.75 + 0.25 - 0.5 = 0.5, the distance between the two.
      return "vec4 k1 = cur_color * gl_LastFragColor.a;\nvec4 k0 = gl_LastFragColor * cur_color.a;\n"
             "vec4 t = min(k0,k1);\nt.a = k1.a;\nt.rgb += t.rgb;\ncur_color = gl_LastFragColor + cur_color - t;\n";
    case 8:
      return "cur_color += gl_LastFragColor;\n";
    case 9:
      return "cur_color.rgb = gl_LastFragColor.rgb - cur_color.rgb;\ncur_color.a += gl_LastFragColor.a;\n";
    case 10:
      // Reads nothing of the source but its alpha: at full alpha rgb becomes 1 - D, at zero alpha
      // the destination stays as it was.
      return "{\n    vec4 tf = gl_LastFragColor * cur_color.a;\n    tf.rgb += tf.rgb;\n"
             "    cur_color = gl_LastFragColor + cur_color.a - tf;\n}\n";
    case 11:
      return "cur_color = gl_LastFragColor * cur_color.a;\n";
    case 12:
      return "cur_color = gl_LastFragColor * ( 1.0 - cur_color.a );\n";
    case 13:
      // k0 is the multiplying form and k1 the screening one, chosen per channel. Here the
      // destination against half its alpha decides; mode 14 uses the same two formulas but lets
      // the source decide. For opaque colours both give S at D = 0.5, so there is no jump at the
      // switch.
      return "vec4 k0 = (1.0 - cur_color.a)*gl_LastFragColor + ( (1.0-gl_LastFragColor.a) + "
             "2.0*gl_LastFragColor   ) * cur_color;\n"
             "vec4 k1 = gl_LastFragColor + cur_color - ( gl_LastFragColor * ( 2.0 * cur_color - cur_color.a ) + "
             "gl_LastFragColor.a * ( cur_color.a - cur_color) );\n"
             "bvec4 selk = lessThanEqual ( gl_LastFragColor, vec4(gl_LastFragColor.a*0.5) );\n"
             "cur_color = mix ( k1,k0,vec4(selk) );\n";
    case 14:
      return "vec4 k0 = (1.0 - cur_color.a)*gl_LastFragColor + ( (1.0-gl_LastFragColor.a) + "
             "2.0*gl_LastFragColor   ) * cur_color;\n"
             "vec4 k1 = gl_LastFragColor + cur_color - ( gl_LastFragColor * ( 2.0 * cur_color - cur_color.a ) + "
             "gl_LastFragColor.a * ( cur_color.a - cur_color) );\n"
             "bvec4 selk = lessThanEqual ( cur_color, vec4(cur_color.a*0.5) );\n"
             "cur_color = mix ( k1,k0,vec4(selk) );\n";
    default:
      return "";
  }
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contained the searched
  // string would not loop for ever.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// The extension line goes first in the fragment stage (a strict compiler
// takes no #extension after declarations); the blend lines at the end of
// the code.
void addBlend(ProgramSource& p, uint32_t mode, const ProgramOptions& options) {
  // With framebuffer fetch the shader does the whole blend, so callers must append this after the
  // final colour is known and before gl_FragColor is written. The snippets declare names such as
  // a, t, k0 and k1 in the same scope as the lookup code, which must not declare them too.
  if (options.fetch != ProgramOptions::kNoFetch) {
    if (mode == 0) return;
    p.fragmentDeclarations.insert(0, options.fetch == ProgramOptions::kFetchNV ? kFetchNV : kFetchEXT);
    std::string code = fetchBlendCode(mode);
    if (options.fetch == ProgramOptions::kFetchEXT) replaceAll(code, "gl_LastFragColor", "gl_LastFragData[0]");
    p.fragmentCode += code;
  } else if (mode == 10) {
    // Without fetch, mode 10 still needs alpha in the rgb channels: the fixed factors then give Sa
    // * (1 - D) + D * (1 - Sa), which equals the D + Sa - 2 * D * Sa of the fetch version.
    p.fragmentCode += "cur_color.rgb = cur_color.aaa;\n";
  }
}


// Numbers the nine cells as three times the row plus the column, where step adds one for each
// inner edge reached. A point between the two y edges and past both x edges gives 3 + 2 = 5 and
// goes through s9_slice[5], then through s9_toRoot to its final position.
constexpr const char* kScale9Code =
    "// <scale9>9  \nvec4 pt9 = s9_composite * vec4( a_position.x, a_position.y, 0.0, 1.0 );\t\t\n"
    "float slice = 3.0*step( s9_inner.y, pt9.y ) + 3.0*step( s9_inner.w, pt9.y );\t\n"
    "slice += step( s9_inner.x, pt9.x ) + step( s9_inner.z, pt9.x );\t\t\t\t\n"
    "pt9 = s9_slice[int(slice)] * pt9;\t\t\t\t\t\t\t\t\t\t\t\n"
    "world_pos = s9_toRoot * pt9;\t\t\t\t\t\n// </scale9> \n";

// Turns the normal by a quarter and carries it through the model matrix. It assigns len without
// declaring it, so it can only follow the normal block of the stroke code, and it needs
// u_modelTransform declared. The small constant keeps inversesqrt defined for a zero length.
constexpr const char* kTangent =
    "vec2 model_tang = vec2(a_normal.y, -a_normal.x);\n"
    "vec2 world_tang = model_tang.xy * u_modelTransform.xw\n                + model_tang.yx * u_modelTransform.zy;\n"
    "len = dot(world_tang,world_tang);\nfloat invlen = inversesqrt(len+(0.000062));\n";

// Appends in a fixed order: position, stroke widening, paint coordinates, gl_Position. The later
// steps read world_pos as the earlier ones left it, so moving a block changes what the paint
// sticks to.
void fillVertexStage(ProgramSource& p, const ShaderKey& key) {
  const uint32_t flags = key.flags, stroke = keyStrokeKind(flags);
  const bool scale9 = flags & kKeyScale9, mapping = scale9 && (flags & kKeyScale9Mapping);
  const bool textured = key.family == kFamilyBitmap || key.family == kFamilyGradient;
  // Projective coordinates are a bitmap fill's (the gradient stage reads two).
  const bool projective = key.family == kFamilyBitmap && (flags & kKeyProjective);
  const bool uvt = projective && (flags & kKeyVertexUvt);
  // Paint coordinates from raster units wherever positions are not in them.
  const bool worldRelative = scale9 || stroke > 1 || (flags & kKeyWholeUnits);
  std::string& d = p.vertexDeclarations;
  std::string& c = p.vertexCode;
  // Locations must agree with the arrays the draw code binds. In these programs 0 is the position,
  // 1 the normal, 2 the texture coordinate, 3 the glyph colour, and 4 and 5 the join data.
  p.attributes.emplace_back(0, "a_position");
  if (!scale9) {
    d += "uniform vec4 u_viewTransform;\nuniform vec4 u_modelTransform;\nuniform vec4 u_modelOffset;\n"
         "uniform float u_screenDepth;\nattribute vec2 a_position;\n";
    // The swizzles spell out a 2x2 matrix stored as one vec4: x' = m.x * x + m.z * y and y' = m.y
    // * x + m.w * y. The offset is added afterwards.
    c += "vec4 world_pos;\nvec4 object_pos;\nobject_pos = vec4(vec3(a_position, 0.0), 1.0);\n"
         "world_pos = vec4(vec3(object_pos.xy*u_modelTransform.xw + object_pos.yx*u_modelTransform.zy, "
         "0)+u_modelOffset.xyz,1.0);\n";
    // Rounds to the nearest whole unit with halves going up: 2.5 becomes 3 and -2.5 becomes -2.
    // The same flag sets worldRelative, so the paint follows the rounded position.
    if (flags & kKeyWholeUnits) c += "world_pos.xy = floor(world_pos.xy + 0.5);\n";
  } else {
    d += "uniform vec4 u_viewTransform;\nuniform float u_screenDepth;\nattribute vec2 a_position;\n";
    c += "vec4 world_pos;\nvec4 object_pos;\nobject_pos = vec4(vec3(a_position, 0.0), 1.0);\n";
    d += "uniform\tvec4 s9_inner;\t\t\nuniform\tmat4 s9_slice[9];\t\nuniform\tmat4 s9_toRoot;\t\t\n"
         "uniform\tmat4 s9_composite;\t\n";
    c += kScale9Code;
    if (mapping) d += "uniform mat4 s9_mapping; \n";
    // The join geometry reads the model matrix, which scale-9 draws
    // otherwise leave undeclared.
    if (stroke >= 4 && stroke <= 6) d += "uniform vec4 u_modelTransform;\n";
  }
  // Pushes the vertex out along its normal by half the stroke width, measured after the transform,
  // so scaling the shape does not alter the width. A transformed normal (3, 4) with half width 2
  // is scaled by 2 / 5 to (1.2, 1.6), which has length 2.
  if (stroke >= 3 && stroke <= 6) {
    d += "uniform vec4 u_normalMatrix;\nuniform float u_halfStrokeWidth;\nattribute vec2 a_normal;\n";
    c += "vec2 world_norm = vec2(dot(u_normalMatrix.xy,a_normal), dot(u_normalMatrix.zw,a_normal));\n"
         "float len = dot(world_norm,world_norm);\nlen = inversesqrt(len+(0.000062));\n"
         "len *= u_halfStrokeWidth;\nworld_norm *= len;\nworld_pos += vec4(vec3(world_norm,0.0),0.0);\n";
    p.attributes.emplace_back(1, "a_normal");
  }
  // A join id of zero leaves the vertex where the normal put it; otherwise it also slides along
  // the tangent, by the clamped ratio times half the stroke width.
  if (stroke == 4) {
    d += "uniform float u_miterLimit;\nattribute vec2 a_angle;\nattribute float a_miterid;\n";
    c += "float miterscale = a_miterid * clamp(a_angle.x/a_angle.y, -u_miterLimit, u_miterLimit);\n";
    c += kTangent;
    c += "world_tang *= (invlen * u_halfStrokeWidth * miterscale);\nworld_pos += vec4(world_tang,0.0,0.0);\n";
    p.attributes.emplace_back(4, "a_angle");
    p.attributes.emplace_back(5, "a_miterid");
  } else if (stroke == 5) {
    d += "attribute vec2 a_angle;\nattribute float a_roundid;\nvarying vec2 v_rejectUV;\n";
    c += "float roundscale = a_roundid * (1.0 - a_angle.y);\n";
    c += kTangent;
    // world_norm already has the length of half the stroke width and world_tang gets it here, so
    // the two a_angle parts move the vertex in the same unit.
    c += "world_tang *= (invlen * u_halfStrokeWidth);\n"
         "world_pos += vec4(roundscale * a_angle.x * world_tang, 0,0);\n"
         "world_pos += vec4(roundscale * a_angle.y * world_norm, 0,0);\n"
         "v_rejectUV = vec2((a_roundid!=0.0)? 1.0 : a_angle.y,a_angle.x);\n";
    p.attributes.emplace_back(4, "a_angle");
    p.attributes.emplace_back(5, "a_roundid");
  } else if (stroke == 6) {
    d += "attribute vec2 a_angle;\nattribute float a_squareid;\n";
    c += kTangent;
    c += "world_tang *= (invlen * u_halfStrokeWidth);\nworld_pos += vec4(a_squareid * a_angle.x * world_tang, 0,0);\n";
    p.attributes.emplace_back(4, "a_angle");
    p.attributes.emplace_back(5, "a_squareid");
  }
  if (textured) {
    d += "uniform mat4 u_textureMatrix;\n";
    const char* toTexture = mapping ? "u_textureMatrix * s9_mapping * world_pos" : "u_textureMatrix * world_pos";
    if (!projective) {
      d += "varying vec2 v_texCoord;\n";
      // object_pos is the vertex before stroke widening, while the other branch reads world_pos
      // with that included. u_textureMatrix must therefore be set up for whichever space the flags
      // select.
      if (!worldRelative) c += "v_texCoord = (u_textureMatrix * object_pos).xy;\n";
      else c += std::string("v_texCoord = ( ") + toTexture + ").xy;\n";
    } else {
      d += "varying highp vec4 v_texCoord;\n";
      if (uvt) {
        d += "attribute vec3 a_uvt;\n";
        p.attributes.emplace_back(2, "a_uvt");
        // Multiplies u and v by t so that they interpolate correctly, and the fragment stage
        // divides by z again. With an identity texture matrix (0.5, 0.25, 2) travels as (1, 0.5,
        // 2) and comes back as (0.5, 0.25).
        c += "vec4 tmpuvt = vec4(a_uvt,1.0);\ntmpuvt.xy *= tmpuvt.z;\nv_texCoord = u_textureMatrix * tmpuvt;\n";
      } else if (!worldRelative) {
        c += "v_texCoord = u_textureMatrix * object_pos;\n";
      } else {
        c += std::string("v_texCoord = ") + toTexture + ";\n";  // the whole coordinate: it is divided later
      }
    }
  }
  // w is always 1, so the rasterizer interpolates linearly; any perspective comes from the
  // division in the fragment stage.
  c += "gl_Position = vec4(vec3(u_viewTransform.xy * world_pos.xy + u_viewTransform.zw,u_screenDepth),1.0);\n";
}

// Leaves the texel in cur_color, ready for the colour transform. The varying must have the type
// fillVertexStage declared, so both derive it from kKeyProjective.
void bitmapLookup(ProgramSource& p, uint32_t flags, const ProgramOptions& options) {
  const bool projective = flags & kKeyProjective, repeat = flags & kKeyRepeat;
  std::string& d = p.fragmentDeclarations;
  std::string& c = p.fragmentCode;
  d += projective ? "varying highp vec4 v_texCoord;\n" : "varying vec2 v_texCoord;\n";
  if (flags & (kKeyYuv | kKeyYuvAlpha)) {
    d += "uniform sampler2D u_ytexture;\nuniform sampler2D u_uvtexture;\nuniform mat3 u_yuvtorgb;\nuniform vec3 u_yuvoffset;\n";
    p.samplers.emplace_back(0, "u_ytexture");
    p.samplers.emplace_back(1, "u_uvtexture");
    // Projective video divides first, so both planes read one 2D point.
    const char* at = "v_texCoord";
    if (projective) {
      c += "vec2 yuv_coord = v_texCoord.xy / v_texCoord.z;\n";
      at = "yuv_coord";
    }
    // Luma goes to r and the two chroma values, read from the r and a channels of the second
    // plane, go to g and b, so rgb briefly holds the YUV triple. The vector stands left of the
    // matrix, so each result channel is the dot product with one column of u_yuvtorgb.
    const std::string a = at;
    if (flags & kKeyYuvAlpha) c += "cur_color.ra = texture2D(u_ytexture, " + a + ").ra;\n";
    else c += "cur_color.r = texture2D(u_ytexture, " + a + ").r;\ncur_color.a = 1.0;\n";
    c += "cur_color.gb = texture2D(u_uvtexture, " + a + ").ra;\n";
    c += "cur_color.rgb = (cur_color.rgb + u_yuvoffset) * u_yuvtorgb;\ncur_color.rgb = clamp( cur_color.rgb, 0.0, 1.0 );\n";
  } else {
    d += "uniform sampler2D u_texture;\n";
    p.samplers.emplace_back(0, "u_texture");
    if (projective && (repeat || !options.projectiveLookups)) {
      c += "vec2 tmptexCoord = fract(v_texCoord.xy/v_texCoord.z);\ncur_color = texture2D(u_texture, tmptexCoord);\n";
    } else if (projective) {
      // The three-component form divides by z; passing the whole vec4 would divide by w instead.
      c += "cur_color = texture2DProj(u_texture, v_texCoord.xyz);\n";
    } else if (repeat && (flags & kKeySmoothWrap)) {
      // GL's own filter would clamp at the image's edge where the wrap
      // puts the other side's texels (a seam across every repeat).
      d += "uniform highp vec2 u_textureSize;\n";
      // Filters by hand between four texel centres that are wrapped one by one. For a width of 4
      // and coordinate 0, tpos is -0.5, tbase -1 and tw 0.5; t0 is fract(-0.125) = 0.875, the
      // centre of the last texel, and t1 is 0.125, the centre of the first, mixed half and half.
      c += "highp vec2 tpos = v_texCoord * u_textureSize - 0.5;\nhighp vec2 tbase = floor(tpos);\n"
           "highp vec2 tw = tpos - tbase;\nhighp vec2 t0 = fract((tbase + 0.5) / u_textureSize);\n"
           "highp vec2 t1 = fract((tbase + 1.5) / u_textureSize);\n"
           "cur_color = mix(mix(texture2D(u_texture, t0), texture2D(u_texture, vec2(t1.x, t0.y)), tw.x),\n"
           "                mix(texture2D(u_texture, vec2(t0.x, t1.y)), texture2D(u_texture, t1), tw.x), tw.y);\n";
    } else if (repeat) {
      c += "vec2 tmptexCoord = fract(v_texCoord);\ncur_color = texture2D(u_texture, tmptexCoord);\n";
    } else {
      c += "cur_color = texture2D(u_texture, v_texCoord);\n";
    }
  }
  if (flags & kKeySwapRedBlue) c += "cur_color = cur_color.zyxw;\n";
  if (flags & kKeyOpaqueTexels) c += "cur_color.a = 1.0;\n";
}

void gradientLookup(ProgramSource& p, uint32_t type) {
  // Radial positions are squared before their root: high precision.
  p.fragmentDeclarations += type == 1 || type == 2 ? "varying highp vec2 v_texCoord;\nuniform sampler2D u_texture;\n"
                                                   : "varying vec2 v_texCoord;\nuniform sampler2D u_texture;\n";
  p.samplers.emplace_back(0, "u_texture");
  switch (type) {
    case 0:
      p.fragmentCode += "cur_color = texture2D(u_texture, v_texCoord);\n";
      break;
    // The point (0.6, 0.8) on the rim gives 153 and 204, whose squares sum to 65025 with root 255,
    // the last of 256 entries. The two step lines add one if the next integer squared still fits
    // in n and take one off if r squared exceeds it; adding 0.5 then samples the entry's centre.
    case 1:
      // The rasterizer's entry: the square's position in 1/256 of the
      // radius, each side rounded down, then the integer root of the sum
      // (the float root corrected to it). The exact length put pixels an
      // entry off along the rings.
      p.fragmentCode +=
          "highp vec2 sq = floor(v_texCoord * 256.0);\nhighp float n = dot(sq, sq);\n"
          "highp float r = floor(sqrt(n));\nr += step((r + 1.0) * (r + 1.0), n);\nr -= step(n + 1.0, r * r);\n"
          "cur_color = texture2D(u_texture, vec2((r + 0.5) / 256.0, 0.5));\n";
      break;
    // With a focal value of 0 and a denominator of 1 this reduces to the plain distance: (0.3,
    // 0.4) gives 0.5, rounds to entry 128 and samples at 128.5 / 256.
    case 2:
      // The parameter rounded to the nearest entry, as the rasterizer rounds.
      p.fragmentDeclarations += "uniform highp float u_focal;\nuniform highp float u_focalDenom;\n";
      p.fragmentCode +=
          "highp float x = (v_texCoord.x - u_focal);\n"
          "x = ((x*u_focal) + sqrt( x*x + (v_texCoord.y*v_texCoord.y)*u_focalDenom)) / u_focalDenom;\n"
          "cur_color = texture2D(u_texture, vec2((floor(x * 256.0 + 0.5) + 0.5) / 256.0, 0.5));\n";
      break;
    default:
      p.fragmentCode += "cur_color = vec4(0.0);\n";  // an unknown type paints nothing
      break;
  }
}

// The colour transform has to sit between lookup and blend, since it applies to the paint and not
// to what is already on the target.
ProgramSource fillProgram(const ShaderKey& key, const ProgramOptions& options) {
  ProgramSource p;
  fillVertexStage(p, key);
  p.fragmentDeclarations = "precision mediump float;\n";
  p.fragmentCode = "vec4 cur_color;\n";
  if (key.family == kFamilySolid) {
    // The colour is the attribute's constant value (no array): changing it
    // between draws changes no fragment-stage state, which a software GPU
    // otherwise copies into its frame once a colour.
    p.attributes.emplace_back(kSolidColorAttribute, "a_solidColor");
    p.vertexDeclarations += "attribute vec4 a_solidColor;\nvarying vec4 v_solidColor;\n";
    p.vertexCode += "v_solidColor = a_solidColor;\n";
    p.fragmentDeclarations += "varying vec4 v_solidColor;\n";
    p.fragmentCode += "cur_color = v_solidColor;\n";
  } else if (key.family == kFamilyBitmap) {
    bitmapLookup(p, key.flags, options);
    addColorTransform(p, key.flags);
  } else {
    gradientLookup(p, keyGradientType(key.flags));  // the ramp holds transformed colours
  }
  addBlend(p, keyBlendMode(key.flags), options);
  p.fragmentCode += "gl_FragColor = cur_color;\n";
  return p;
}

// In the offsets variant a_position carries a translation in xy and the quad's corner in zw, and
// the translation replaces u_modelOffset. Quads at different places can so share one set of
// uniforms and one draw.
ProgramSource quadProgram(const ShaderKey& key, const ProgramOptions& options) {
  ProgramSource p;
  const bool offsets = key.family == kFamilyTextureQuadOffsets;
  p.vertexDeclarations = std::string("precision mediump float;\n") +
                         (offsets ? "attribute vec4 a_position;\n" : "attribute vec2 a_position;\n") +
                         "uniform vec4 u_viewTransform;\nuniform vec4 u_modelTransform;\nuniform vec4 u_modelOffset;\n"
                         "uniform mat4 u_textureMatrix;\nvarying vec2 v_texCoord;\nuniform float u_screenDepth;\n";
  p.attributes.emplace_back(0, "a_position");
  if (offsets) {
    p.vertexCode =
        "vec4 object_pos = vec4(vec3(a_position.zw,0.0),1.0);\nv_texCoord = (u_textureMatrix * object_pos).xy;\n"
        "vec4 world_pos = vec4(vec3(object_pos.xy*u_modelTransform.xw + object_pos.yx*u_modelTransform.zy, 0) + "
        "vec3(a_position.xy, 0.0),1.0);\n";
  } else {
    p.vertexCode =
        "vec4 object_pos = vec4(vec3(a_position,0.0),1.0);\nv_texCoord = (u_textureMatrix * object_pos).xy;\n"
        "vec4 world_pos = vec4(vec3(object_pos.xy*u_modelTransform.xw + object_pos.yx*u_modelTransform.zy, "
        "0)+u_modelOffset.xyz,1.0);\n";
  }
  p.vertexCode += "gl_Position = vec4(vec3(u_viewTransform.xy*world_pos.xy+u_viewTransform.zw,u_screenDepth),1.0);\n";
  p.fragmentDeclarations = "precision mediump float;\nvarying vec2 v_texCoord;\nuniform sampler2D u_texture;\n";
  p.samplers.emplace_back(0, "u_texture");
  p.fragmentCode = "vec4 cur_color = texture2D(u_texture, v_texCoord );\n";
  addColorTransform(p, key.flags);
  addBlend(p, keyBlendMode(key.flags), options);
  p.fragmentCode += "gl_FragColor = cur_color;\n";
  return p;
}

// Takes only coverage from the texture's alpha; the colour comes per vertex, stored blue first,
// hence the bgra swizzle. That colour is not premultiplied, so the multiplication comes last: red
// with alpha 0.5 at coverage 0.5 ends as (0.25, 0, 0, 0.25).
ProgramSource glyphProgram(const ShaderKey& key, const ProgramOptions& options) {
  ProgramSource p;
  p.vertexDeclarations =
      "uniform vec4 u_viewTransform;\nuniform vec4 u_modelTransform;\nuniform vec4 u_modelOffset;\n"
      "uniform float u_screenDepth;\nuniform mat4 u_textureMatrix;\nattribute vec2 a_position;\n"
      "attribute vec2 a_texCoord;\nattribute vec4 a_color;\nvarying vec2 v_texCoord;\nvarying vec4 v_color;\n";
  p.attributes = {{0, "a_position"}, {2, "a_texCoord"}, {3, "a_color"}};
  p.vertexCode =
      "vec4 world_pos;\nvec4 object_pos;\nobject_pos = vec4(vec3(a_position, 0.0), 1.0);\n"
      "world_pos = vec4(vec3(object_pos.xy*u_modelTransform.xw + object_pos.yx*u_modelTransform.zy, "
      "0)+u_modelOffset.xyz,1.0);\n"
      "v_texCoord = (u_textureMatrix * vec4(vec3(a_texCoord, 0.0), 1.0)).xy;\nv_color = a_color.bgra;\n"
      "gl_Position = vec4(vec3(u_viewTransform.xy * world_pos.xy + u_viewTransform.zw,u_screenDepth),1.0);\n";
  p.fragmentDeclarations =
      "precision mediump float;\nuniform sampler2D u_texture;\nvarying vec2 v_texCoord;\nvarying vec4 v_color;\n";
  p.samplers.emplace_back(0, "u_texture");
  p.fragmentCode =
      "vec4 cur_color;\ncur_color = v_color;\ncur_color.a *= texture2D(u_texture, v_texCoord).a;\n"
      "cur_color.rgb *= cur_color.a;\n";
  addBlend(p, keyBlendMode(key.flags), options);
  p.fragmentCode += "gl_FragColor = cur_color;\n";
  return p;
}

}  // namespace

void addColorTransform(ProgramSource& p, uint32_t flags) {
  if (!(flags & kKeyColorTransform)) return;
  // Colours are premultiplied, so scaling alpha alone means scaling all four channels alike, with
  // no division.
  if (flags & kKeyAlphaOnly) {
    p.fragmentDeclarations += "uniform float u_alpha_scale;\n";
    p.fragmentCode += "  cur_color *= u_alpha_scale;\n";
  } else {
    p.fragmentDeclarations += "uniform vec4 u_ct_scale;\nuniform vec4 u_ct_bias;\n";
    // Scale and bias apply to the colour without premultiplication: red 0.25 at alpha 0.5 becomes
    // 0.5, a red bias of 0.25 makes it 0.75, and multiplying back gives 0.375. A texel with zero
    // alpha skips the step, as it cannot be divided, and stays empty whatever the bias.
    p.fragmentCode +=
        "if ( cur_color.a!=0.0 ) {\n  cur_color.rgb *= 1.0/cur_color.a;\n"
        "  cur_color = clamp( ((cur_color * u_ct_scale) + u_ct_bias), 0.0, 1.0 );\n}\n"
        "cur_color.rgb *= cur_color.a;\n";
  }
}

ProgramSource programSource(const ShaderKey& key, const ProgramOptions& options) {
  switch (key.family) {
    case kFamilySolid:
    case kFamilyBitmap:
    case kFamilyGradient:
      return fillProgram(key, options);
    case kFamilyTextureQuad:
    case kFamilyTextureQuadOffsets:
      return quadProgram(key, options);
    case kFamilyGlyphs:
      return glyphProgram(key, options);
    default:
      // The empty source makes linkProgram return null, so an unknown family ends as a missing
      // program.
      return {};
  }
}

std::unique_ptr<glsl::GLProgram> linkProgram(const ProgramSource& source) {
  if (source.vertexCode.empty() || source.fragmentCode.empty()) return nullptr;
  glsl::GlslWriter writer;
  writer.appendHeader(glsl::GlslWriter::kVertexShader, source.vertexDeclarations.c_str());
  writer.appendBody(glsl::GlslWriter::kVertexShader, source.vertexCode.c_str());
  writer.appendHeader(glsl::GlslWriter::kFragmentShader, source.fragmentDeclarations.c_str());
  writer.appendBody(glsl::GlslWriter::kFragmentShader, source.fragmentCode.c_str());
  // Attribute locations take effect only at link time, so they have to be bound before
  // buildProgram.
  for (const auto& [location, name] : source.attributes) writer.bindAttribute(location, name.c_str());
  for (const auto& [unit, name] : source.samplers) writer.addSampler(unit, name.c_str(), 0);
  return writer.buildProgram();
}

// Looks only at the top run of entries that share a layer id. For layers {0, 7, 7, 7}, modes {0,
// 3, 1, 5} and default 0, the run begins at index 1, its first entry is skipped because the id is
// not zero, and modes 1 and 5 give 5.
int32_t effectiveBlendMode(const BlendStack* stack, int32_t defaultMode) {
  if (!stack || stack->count == 0) return defaultMode;
  // Levels beyond the array's capacity are ignored, so count may exceed what is stored. A single
  // level returns its mode directly, whatever the default.
  const int32_t n = std::min<int32_t>(stack->count, BlendStack::kMaxLevels);
  if (n == 1) return stack->modes[0];
  const uint16_t id = stack->layers[n - 1];
  int32_t k = n - 1;
  while (k > 0 && stack->layers[k - 1] == id) --k;
  const int32_t start = id != 0 ? k + 1 : k;
  if (start >= n || defaultMode > 1) return defaultMode;
  int32_t result = defaultMode;
  // Stops at the first result of 2 or more, so the lowest such entry wins and not the largest
  // mode: modes 3 then 5 give 3.
  for (int32_t i = start; i < n && result < 2; ++i) result = std::max<int32_t>(result, stack->modes[i]);
  return result;
}

// True for modes 3 to 10 and anything above 12. Modes 11 and 12 are let through because they only
// scale the destination by the source's alpha, which the fixed factors express exactly.
bool needsIsolatedBlend(const BlendStack* stack, int32_t defaultMode, bool force) {
  if (force) return true;
  const int32_t b = effectiveBlendMode(stack, defaultMode);
  return b > 2 && b != 11 && b != 12;
}

// The leading number names the state, so modes with the same number need no state change between
// them. Modes that share a row look alike here even where fetchBlendCode separates them, such as
// 4, 5 and 8, which all simply add.
FixedBlend fixedFunctionBlend(int32_t mode) {
  constexpr uint32_t kZero = 0, kOne = 1, kOneMinusSrcColor = 0x301, kSrcAlpha = 0x302, kOneMinusSrcAlpha = 0x303,
                     kDstColor = 0x306, kOneMinusDstColor = 0x307, kAdd = 0x8006, kReverseSubtract = 0x800B;
  switch (mode) {
    case 1:
    case 2:
    case 14:
      return {1, kOne, kOneMinusSrcAlpha, kOne, kOneMinusSrcAlpha, kAdd};
    case 3:
    case 6:
    case 13:
      // Computes S * D + D * (1 - Sa), which matches the mode 3 shader formula when the
      // destination is opaque.
      return {2, kDstColor, kOneMinusSrcAlpha, kOne, kOneMinusSrcAlpha, kAdd};
    case 4:
    case 5:
    case 8:
      return {3, kOne, kOne, kOne, kOne, kAdd};
    case 9:
      return {4, kOne, kOne, kOne, kOne, kReverseSubtract};
    case 7:
      // An approximation of the fetch version: opaque 0.75 over 0.25 gives 0.75 * 0.75 + 0.25 *
      // 0.25 = 0.625, where the shader would give 0.5.
      return {5, kOneMinusDstColor, kOneMinusSrcColor, kOne, kOneMinusSrcAlpha, kAdd};
    case 10:
      return {6, kOneMinusDstColor, kOneMinusSrcAlpha, kOne, kOneMinusSrcAlpha, kAdd};
    case 12:
      return {7, kZero, kOneMinusSrcAlpha, kZero, kOneMinusSrcAlpha, kAdd};
    case 11:
      return {8, kZero, kSrcAlpha, kZero, kSrcAlpha, kAdd};
    case 0:
      return {-1, kOne, kOneMinusSrcAlpha, kOne, kOneMinusSrcAlpha, kAdd};  // blending stays off
    default:
      return {0, kZero, kZero, kZero, kZero, kAdd};
  }
}

}  // namespace tq::gles
