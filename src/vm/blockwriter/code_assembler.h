// A small label-and-branch assembler for hand-written method bodies: opcodes
// and operands are appended as given; branches and lookupswitch name labels,
// and their offsets are filled in by finish() once every label is bound.
// Like the rest of the writer it checks no opcode: a body meant to fail
// verification is written as easily as a good one.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "vm/blockwriter/block_writer.h"
#include "vm/blockwriter/encoding.h"

namespace tq::blockwriter {

class CodeAssembler {
 public:
  using Label = uint32_t;

  CodeAssembler& op(uint8_t opcode);
  CodeAssembler& u8(uint8_t value);
  CodeAssembler& u30(uint32_t value);
  CodeAssembler& s32(int32_t value);
  // An opcode with one variable-length operand (getlocal, pushint, ...).
  CodeAssembler& op(uint8_t opcode, uint32_t operand) { return op(opcode).u30(operand); }

  Label newLabel();
  // Binds the label to the current offset (a label binds once).
  CodeAssembler& bind(Label label);
  // A branch opcode and its s24 offset, counted from the end of the
  // instruction.
  CodeAssembler& branch(uint8_t opcode, Label target);
  // lookupswitch: the default and case offsets, counted from the opcode
  // (at least one case).
  CodeAssembler& lookupSwitch(Label defaultTarget, std::initializer_list<Label> cases);

  // A handler over [from, to) starting at `target`, catching `type` (a
  // multiname index, kNone for any value); table order is the order of the
  // calls, innermost first.
  CodeAssembler& handler(Label from, Label to, Label target, uint32_t type = kNone);
  // The handler table with the labels' offsets (std::logic_error for an
  // unbound label).
  std::vector<ExceptionDesc> handlers() const;

  int32_t size() const { return int32_t(code_.size()); }
  // The code with every branch filled in. Throws std::logic_error for a
  // label used but never bound, std::out_of_range for an offset beyond s24.
  Bytes finish() const;

 private:
  struct Fixup {
    size_t at;     // where the s24 goes
    int64_t base;  // the offset it counts from
    Label target;
  };
  struct Handler {
    Label from, to, target;
    uint32_t type;
  };
  uint32_t offsetOf(Label label) const {
    if (label >= labels_.size() || labels_[label] < 0) throw std::logic_error("handler at an unbound label");
    return uint32_t(labels_[label]);
  }
  Bytes code_;
  std::vector<Handler> handlers_;
  std::vector<int64_t> labels_;  // -1 while unbound
  std::vector<Fixup> fixups_;
};

// Header-only: the writer library (and the build-time tool on it) stays as
// it is for code that never assembles a body.

inline CodeAssembler& CodeAssembler::op(uint8_t opcode) {
  writeU8(code_, opcode);
  return *this;
}

inline CodeAssembler& CodeAssembler::u8(uint8_t value) {
  writeU8(code_, value);
  return *this;
}

inline CodeAssembler& CodeAssembler::u30(uint32_t value) {
  writeU32(code_, value);
  return *this;
}

inline CodeAssembler& CodeAssembler::s32(int32_t value) {
  writeS32(code_, value);
  return *this;
}

inline CodeAssembler::Label CodeAssembler::newLabel() {
  labels_.push_back(-1);
  return Label(labels_.size() - 1);
}

inline CodeAssembler& CodeAssembler::bind(Label label) {
  if (label >= labels_.size() || labels_[label] >= 0) throw std::logic_error("label bound twice or unknown");
  labels_[label] = int64_t(code_.size());
  return *this;
}

inline CodeAssembler& CodeAssembler::branch(uint8_t opcode, Label target) {
  op(opcode);
  fixups_.push_back({code_.size(), int64_t(code_.size()) + 3, target});
  code_.insert(code_.end(), 3, 0);
  return *this;
}

inline CodeAssembler& CodeAssembler::lookupSwitch(Label defaultTarget, std::initializer_list<Label> cases) {
  if (cases.size() == 0) throw std::logic_error("lookupswitch needs a case");
  int64_t base = int64_t(code_.size());
  op(0x1B);
  fixups_.push_back({code_.size(), base, defaultTarget});
  code_.insert(code_.end(), 3, 0);
  // The case count is the number of cases minus one.
  u30(uint32_t(cases.size() - 1));
  for (Label l : cases) {
    fixups_.push_back({code_.size(), base, l});
    code_.insert(code_.end(), 3, 0);
  }
  return *this;
}

inline CodeAssembler& CodeAssembler::handler(Label from, Label to, Label target, uint32_t type) {
  handlers_.push_back({from, to, target, type});
  return *this;
}

inline std::vector<ExceptionDesc> CodeAssembler::handlers() const {
  std::vector<ExceptionDesc> out;
  for (const Handler& h : handlers_) out.emplace_back(offsetOf(h.from), offsetOf(h.to), offsetOf(h.target), h.type);
  return out;
}

inline Bytes CodeAssembler::finish() const {
  Bytes out = code_;
  for (const Fixup& f : fixups_) {
    if (f.target >= labels_.size() || labels_[f.target] < 0) throw std::logic_error("branch to an unbound label");
    int64_t delta = labels_[f.target] - f.base;
    if (delta < -(int64_t(1) << 23) || delta >= (int64_t(1) << 23)) throw std::out_of_range("branch beyond s24");
    Bytes s24;
    writeS24(s24, int32_t(delta));
    for (size_t i = 0; i < 3; ++i) out[f.at + i] = s24[i];
  }
  return out;
}

}  // namespace tq::blockwriter
