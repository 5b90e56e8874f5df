// GLProgram: one linked OpenGL ES program with what its users need — the
// 2D renderer's named uniforms (through a 64-entry location cache) and the
// 3D device's constant registers (the KGAL uniform table and the shadows of
// the last uploaded constants). Only GlslWriter::buildProgram creates one.
// Every call needs the program's GL context current (the caller's lock);
// the destructor deletes the GL objects, so destroy it under the lock too.
//
// The cache keys a name by the address of its text. UniformName makes that
// sound: its ordinary constructor accepts only constant texts (string
// literals), whose storage never changes; any other name is transient and
// always asked of GL.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "shader3d/glsl/shader_text.h"

namespace tq::glsl {

struct Binding;

class UniformName {
 public:
  // NOLINTNEXTLINE(google-explicit-constructor): literals convert.
  consteval UniformName(const char* literal) : text_(literal), stable_(true) {}
  static UniformName transient(const char* text) { return UniformName(text, false); }
  const char* text() const { return text_; }
  bool stable() const { return stable_; }

 private:
  UniformName(const char* text, bool stable) : text_(text), stable_(stable) {}
  const char* text_;
  bool stable_;
};

class ShaderProgram {
 public:
  virtual ~ShaderProgram() = default;
  virtual bool setUniform1fv(UniformName name, const float* values, int32_t count) {
    return setUniform1f(name, values[0]);
  }
  virtual bool setUniform2fv(UniformName name, const float* values, int32_t count) {
    return setUniform2f(name, values[0], values[1]);
  }
  virtual bool setUniform3fv(UniformName name, const float* values, int32_t count) {
    return setUniform3f(name, values[0], values[1], values[2]);
  }
  virtual bool setUniform4fv(UniformName name, const float* values, int32_t count) = 0;
  virtual bool hasUniform(UniformName name) = 0;
  // The colour's four bytes in memory order, each scaled by 1/255.
  virtual bool setUniformColor(UniformName name, uint32_t rgba);
  virtual bool setUniformMatrix3(UniformName name, const float* values, int32_t count) {
    return setUniform4fv(name, values, 3);
  }
  virtual bool setUniformMatrix4(UniformName name, const float* values, int32_t count) {
    return setUniform4fv(name, values, 4 * count);
  }
  virtual bool setUniform1f(UniformName name, float x) {
    const float v[4] = {x, 0, 0, 0};
    return setUniform4fv(name, v, 1);
  }
  virtual bool setUniform2f(UniformName name, float x, float y) {
    const float v[4] = {x, y, 0, 0};
    return setUniform4fv(name, v, 1);
  }
  virtual bool setUniform3f(UniformName name, float x, float y, float z) {
    const float v[4] = {x, y, z, 0};
    return setUniform4fv(name, v, 1);
  }
  virtual bool use() = 0;
  virtual bool unuse() = 0;
  virtual void setLocationCaching(bool enabled) {}
};

// "fc" or "vc" and the register number.
struct ConstantName {
  char text[8];
  int32_t fragment;
  int32_t index;
};
ConstantName constantName(bool isFragment, int index);

// Locations of a translated program's registers (-1: not used by it).
struct KgalUniformTable {
  int32_t constantArray = -1;    // "vcarrr"
  int32_t highestFragment = -1;  // highest fc with a location
  int32_t fragment[200];
  int32_t highestVertex = -1;
  int32_t vertex[250];
  int32_t yflip = -1;
};

class GLProgram final : public ShaderProgram {
 public:
  static constexpr int kCacheSize = 64;

  ~GLProgram() override;
  // The context went away with its objects: forget their names, so the
  // destructor frees only memory and makes no GL call.
  void abandonGL() { vertexShader_ = fragmentShader_ = program_ = 0; }
  GLProgram(const GLProgram&) = delete;
  GLProgram& operator=(const GLProgram&) = delete;

  bool setUniform1fv(UniformName name, const float* values, int32_t count) override;
  bool setUniform2fv(UniformName name, const float* values, int32_t count) override;
  bool setUniform3fv(UniformName name, const float* values, int32_t count) override;
  bool setUniform4fv(UniformName name, const float* values, int32_t count) override;
  bool hasUniform(UniformName name) override;
  bool setUniformMatrix3(UniformName name, const float* values, int32_t count) override;
  bool setUniformMatrix4(UniformName name, const float* values, int32_t count) override;
  bool setUniform1f(UniformName name, float x) override;
  bool setUniform2f(UniformName name, float x, float y) override;
  bool setUniform3f(UniformName name, float x, float y, float z) override;
  bool setUniform1i(UniformName name, int32_t value);
  bool use() override;
  bool unuse() override;
  void setLocationCaching(bool enabled) override;

  uint32_t programName() const { return program_; }
  const KgalUniformTable* kgalTable() const { return kgalTable_.get(); }
  int cachedCount() const { return cachedCount_; }
  // GL lookups made so far (tests of the cache).
  uint64_t glLookups() const { return glLookups_; }
  // A compiled shader, or 0. Trailing NUL bytes of the length are dropped.
  static uint32_t compileShader(uint32_t type, const char* source, size_t length);

  // Values last uploaded per constant register (the 3D device's).
  float fragmentConstantShadow[200][4] = {};
  float vertexConstantShadow[250][4] = {};
  float lastYFlip = 0;

 private:
  friend class GlslWriter;
  GLProgram() = default;
  void setSource(bool vertex, ShaderText&& source) { (vertex ? vertexSource_ : fragmentSource_) = std::move(source); }
  bool hasSource() const { return vertexSource_.size() || fragmentSource_.size(); }
  bool link(const std::vector<Binding>& attributes);
  void buildKgalTable();
  int32_t uniformLocation(UniformName name);

  uint32_t vertexShader_ = 0;
  uint32_t fragmentShader_ = 0;
  uint32_t program_ = 0;
  struct CacheEntry {
    const char* key;
    int32_t location;
  } cache_[kCacheSize] = {};
  int cachedCount_ = 0;
  bool cachingDisabled_ = false;
  uint64_t glLookups_ = 0;
  ShaderText vertexSource_;
  ShaderText fragmentSource_;
  std::unique_ptr<KgalUniformTable> kgalTable_;
};

}  // namespace tq::glsl
