/*
 * Compiles and links a GL program, then resolves uniform names to locations for the setters. link
 * leaves its GL names in members whatever the outcome, and the destructor frees them. Setters go
 * through uniformLocation, which keeps a small cache sorted by the address of the name's text.
 * buildKgalTable instead looks up the register names in one pass, so it needs a program that is
 * already linked.
 */
#include "shader3d/glsl/gl_program.h"

#include <GLES2/gl2.h>

#include <cstdio>
#include <cstring>

#include "shader3d/glsl/glsl_writer.h"

namespace tq::glsl {

// On a little-endian machine 0x80FF0000 has the bytes 0, 0, 255, 128 and uploads about (0, 0, 1,
// 0.5).
bool ShaderProgram::setUniformColor(UniformName name, uint32_t rgba) {
  uint8_t bytes[4];
  std::memcpy(bytes, &rgba, 4);
  const float scale = 0.003921569f;
  const float v[4] = {bytes[0] * scale, bytes[1] * scale, bytes[2] * scale, bytes[3] * scale};
  return setUniform4fv(name, v, 1);
}

ConstantName constantName(bool isFragment, int index) {
  ConstantName n{};
  char text[24] = {};
  std::snprintf(text, sizeof text, "%s%d", isFragment ? "fc" : "vc", index);
  // The struct starts zeroed and its eighth byte is left alone, so the name stays terminated even
  // when cut.
  std::memcpy(n.text, text, sizeof n.text - 1);  // cut to 7 bytes
  n.fragment = isFragment;
  n.index = index;
  return n;
}

// Shaders are detached first because GL merely flags an attached shader for deletion. Each name is
// tested on its own, since a failed link may have left a shader without a program.
GLProgram::~GLProgram() {
  if (vertexShader_) {
    if (program_) glDetachShader(program_, vertexShader_);
    glDeleteShader(vertexShader_);
  }
  if (fragmentShader_) {
    if (program_) glDetachShader(program_, fragmentShader_);
    glDeleteShader(fragmentShader_);
  }
  if (program_) glDeleteProgram(program_);
}

uint32_t GLProgram::compileShader(uint32_t type, const char* source, size_t length) {
  while (length > 0 && source[length - 1] == 0) --length;
  GLuint shader = glCreateShader(type);
  if (!shader) return 0;
  const GLchar* text = source;
  // The explicit length means the source needs no terminating NUL.
  const GLint len = GLint(length);
  glShaderSource(shader, 1, &text, &len);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Both sources are compiled before a failure is reported. With no source at all it succeeds and
// program_ stays 0, so uniform lookups then answer -1.
bool GLProgram::link(const std::vector<Binding>& attributes) {
  bool failed = false;
  if (fragmentSource_.size()) {
    fragmentShader_ = compileShader(GL_FRAGMENT_SHADER, fragmentSource_.data(), fragmentSource_.size());
    failed |= fragmentShader_ == 0;
  }
  if (vertexSource_.size()) {
    vertexShader_ = compileShader(GL_VERTEX_SHADER, vertexSource_.data(), vertexSource_.size());
    failed |= vertexShader_ == 0;
  }
  if (!hasSource()) return true;
  if (failed) return false;
  program_ = glCreateProgram();
  if (!program_) return false;
  if (vertexShader_) glAttachShader(program_, vertexShader_);
  if (fragmentShader_) glAttachShader(program_, fragmentShader_);
  // Attribute bindings take effect at the next link, so they must come before glLinkProgram.
  for (const Binding& b : attributes) glBindAttribLocation(program_, GLuint(b.value), b.name);
  glLinkProgram(program_);
  GLint ok = 0;
  glGetProgramiv(program_, GL_LINK_STATUS, &ok);
  return ok != 0;
}

int32_t GLProgram::uniformLocation(UniformName name) {
  if (!program_) return -1;
  const bool cacheable = name.stable() && !cachingDisabled_;
  int lo = 0, hi = cachedCount_;
  // Binary search by address; on a miss, lo is where the new key belongs. With keys at 100, 300
  // and 500, looking for 400 ends with lo = 2, and the insertion below shifts 500 to slot 3.
  if (cacheable) {
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (cache_[mid].key == name.text()) return cache_[mid].location;
      if (reinterpret_cast<uintptr_t>(cache_[mid].key) < reinterpret_cast<uintptr_t>(name.text())) lo = mid + 1;
      else hi = mid;
    }
  }
  ++glLookups_;
  const int32_t location = glGetUniformLocation(program_, name.text());
  // Names without a location are not cached, so they cost a GL lookup each time, as do new names
  // once the cache is full. The count check also keeps the memmove inside the array: at most 63
  // entries shift up by one.
  if (location >= 0 && cacheable && cachedCount_ < kCacheSize) {
    std::memmove(&cache_[lo + 1], &cache_[lo], sizeof(CacheEntry) * size_t(cachedCount_ - lo));
    cache_[lo] = {name.text(), location};
    ++cachedCount_;
  }
  return location;
}

void GLProgram::setLocationCaching(bool enabled) {
  cachingDisabled_ = !enabled;
  // Resetting the count is enough, because the search never looks past it; caching starts from
  // empty when enabled again.
  if (!enabled) cachedCount_ = 0;
}

bool GLProgram::hasUniform(UniformName name) {
  if (!program_) return false;
  ++glLookups_;
  return glGetUniformLocation(program_, name.text()) >= 0;
}

// Expands to a whole function body: it reads the parameter called name and returns false, without
// uploading, when the uniform has no location.
#define TQ_WITH_LOCATION(call)               \
  const int32_t location = uniformLocation(name); \
  if (location < 0) return false;            \
  call;                                      \
  return true

// glUniform calls write to the program currently in use, so use() must come before the setters,
// although the location lookup itself does not depend on it.
bool GLProgram::setUniform1fv(UniformName name, const float* v, int32_t count) { TQ_WITH_LOCATION(glUniform1fv(location, count, v)); }
bool GLProgram::setUniform2fv(UniformName name, const float* v, int32_t count) { TQ_WITH_LOCATION(glUniform2fv(location, count, v)); }
bool GLProgram::setUniform3fv(UniformName name, const float* v, int32_t count) { TQ_WITH_LOCATION(glUniform3fv(location, count, v)); }
bool GLProgram::setUniform4fv(UniformName name, const float* v, int32_t count) { TQ_WITH_LOCATION(glUniform4fv(location, count, v)); }
bool GLProgram::setUniformMatrix3(UniformName name, const float* v, int32_t count) {
  // GL_FALSE means no transposing: the values are taken in column-major order, and OpenGL ES 2
  // accepts nothing else here.
  TQ_WITH_LOCATION(glUniformMatrix3fv(location, count, GL_FALSE, v));
}
bool GLProgram::setUniformMatrix4(UniformName name, const float* v, int32_t count) {
  TQ_WITH_LOCATION(glUniformMatrix4fv(location, count, GL_FALSE, v));
}
bool GLProgram::setUniform1f(UniformName name, float x) { TQ_WITH_LOCATION(glUniform1f(location, x)); }
bool GLProgram::setUniform2f(UniformName name, float x, float y) { TQ_WITH_LOCATION(glUniform2f(location, x, y)); }
bool GLProgram::setUniform3f(UniformName name, float x, float y, float z) {
  TQ_WITH_LOCATION(glUniform3f(location, x, y, z));
}
bool GLProgram::setUniform1i(UniformName name, int32_t value) { TQ_WITH_LOCATION(glUniform1i(location, value)); }

#undef TQ_WITH_LOCATION

bool GLProgram::use() {
  glUseProgram(program_);
  return true;
}

bool GLProgram::unuse() {
  glUseProgram(0);
  return true;
}

void GLProgram::buildKgalTable() {
  auto table = std::make_unique<KgalUniformTable>();
  // The location of an array's plain name is that of its first element; -1 here selects separate
  // vertex register names in the loop below.
  table->constantArray = glGetUniformLocation(program_, "vcarrr");
  for (int n = 0; n < 200; ++n) {
    ConstantName c = constantName(true, n);
    table->fragment[n] = glGetUniformLocation(program_, c.text);
    // Indices ascend, so the last hit is the highest and gaps do not matter: with just fc2 and fc7
    // present the result is 7.
    if (table->fragment[n] >= 0) table->highestFragment = n;
  }
  table->highestVertex = -1;
  for (int n = 0; n < 250; ++n) {
    char name[24];
    // Register 12 is asked for as "vcarrr[12]" when the array exists and as "vc12" otherwise.
    if (table->constantArray != -1) std::snprintf(name, sizeof name, "vcarrr[%d]", n);
    else std::snprintf(name, sizeof name, "vc%d", n);
    table->vertex[n] = glGetUniformLocation(program_, name);
    if (table->vertex[n] >= 0) table->highestVertex = n;
  }
  table->yflip = glGetUniformLocation(program_, "yflip");
  kgalTable_ = std::move(table);
}

}  // namespace tq::glsl
