// KGAL programs as text: one line per token, in the assembly notation
// ("mul vt0.xyz, va0, vc1.xxxx", "tex ft0, v0, fs0 <2d,linear,mipnone>").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tq::kgal {

std::string disassemble(const uint8_t* bytes, size_t length);

}  // namespace tq::kgal
