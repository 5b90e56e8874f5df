/*
 * Turns the descriptions of a block into bytes. Methods, metadata, classes and scripts are encoded
 * as they are added and kept as finished byte strings, while bodies wait for finish(). finish()
 * runs writeSection() over the section numbers in order, and each call appends a count where the
 * section has one, then the entries, then the raw tail bytes, noting offsets in the layout on the
 * way. Forced counts and tails are kept per section and applied only at that point, so the order
 * in which they are set relative to the entries does not matter.
 */
#include "vm/blockwriter/block_writer.h"

#include <stdexcept>

namespace tq::blockwriter {

namespace {

size_t idx(Section s) {
  return static_cast<size_t>(s);
}

// Writes a trait list, used alike for instances, classes, scripts and bodies. The fields that
// follow are chosen from the low four bits of the finished kind byte, not from t.kind, so they
// match what a reader of that byte expects: a kind cast from 0x15 gives 0x15 & 0x0F = 5 and is
// written as a function slot.
void writeTraits(Bytes& out, const std::vector<Trait>& traits) {
  writeU32(out, static_cast<uint32_t>(traits.size()));
  for (const Trait& t : traits) {
    writeU32(out, t.name);
    uint8_t kindByte = static_cast<uint8_t>(static_cast<uint8_t>(t.kind) | t.attrs);
    // The bit must be set before the kind byte goes out, since it announces the list written after
    // the fields.
    if (!t.metadata.empty()) kindByte |= trait_attrs::kMetadata;
    writeU8(out, kindByte);
    switch (static_cast<TraitKind>(kindByte & 0x0F)) {
      case TraitKind::Slot:
      case TraitKind::Const:
        writeU32(out, t.id);
        writeU32(out, t.type);
        writeU32(out, t.value.index);
        // The value's kind byte exists only for a non-zero index; an extra byte here would shift
        // everything after it.
        if (t.value.index != kNone) writeU8(out, static_cast<uint8_t>(t.value.kind));
        break;
      case TraitKind::Method:
      case TraitKind::Getter:
      case TraitKind::Setter:
      case TraitKind::Class:
      case TraitKind::Function:
        writeU32(out, t.id);
        writeU32(out, t.index);
        break;
      default:
        break;  // a kind no reader knows: no fields
    }
    // Tests the byte rather than the list, so a metadata bit set by hand with an empty list still
    // writes its count of 0.
    if (kindByte & trait_attrs::kMetadata) {
      writeU32(out, static_cast<uint32_t>(t.metadata.size()));
      for (uint32_t m : t.metadata) writeU32(out, m);
    }
  }
}

}  // namespace

namespace {

Trait makeTrait(uint32_t name, TraitKind kind, uint32_t id) {
  Trait t;
  t.name = name;
  t.kind = kind;
  t.id = id;
  return t;
}

Trait makeSlot(uint32_t name, TraitKind kind, uint32_t slotId, uint32_t type, DefaultValue v) {
  Trait t = makeTrait(name, kind, slotId);
  t.type = type;
  t.value = v;
  return t;
}

// Takes the id before the index, in the order they are written. The public factories for methods,
// getters and setters take them the other way round, so their arguments are swapped on the way in.
Trait makeRef(uint32_t name, TraitKind kind, uint32_t id, uint32_t index) {
  Trait t = makeTrait(name, kind, id);
  t.index = index;
  return t;
}

}  // namespace

Trait Trait::slot(uint32_t name, uint32_t slotId, uint32_t type, DefaultValue value) {
  return makeSlot(name, TraitKind::Slot, slotId, type, value);
}

Trait Trait::constant(uint32_t name, uint32_t slotId, uint32_t type, DefaultValue value) {
  return makeSlot(name, TraitKind::Const, slotId, type, value);
}

Trait Trait::method(uint32_t name, uint32_t method, uint32_t dispId) {
  return makeRef(name, TraitKind::Method, dispId, method);
}

Trait Trait::getter(uint32_t name, uint32_t method, uint32_t dispId) {
  return makeRef(name, TraitKind::Getter, dispId, method);
}

Trait Trait::setter(uint32_t name, uint32_t method, uint32_t dispId) {
  return makeRef(name, TraitKind::Setter, dispId, method);
}

Trait Trait::classSlot(uint32_t name, uint32_t slotId, uint32_t classIndex) {
  return makeRef(name, TraitKind::Class, slotId, classIndex);
}

Trait Trait::function(uint32_t name, uint32_t slotId, uint32_t method) {
  return makeRef(name, TraitKind::Function, slotId, method);
}

// Returns a changed copy and replaces the attributes instead of adding to them:
// withAttrs(kFinal).withAttrs(kOverride) keeps only kOverride. Combine bits in one call.
Trait Trait::withAttrs(uint8_t a) const {
  Trait t = *this;
  t.attrs = a;
  return t;
}

Trait Trait::withMetadata(std::vector<uint32_t> m) const {
  Trait t = *this;
  t.metadata = std::move(m);
  return t;
}

// Pool index 3 is element 2 of the offsets, while table index 3 is element 3. An index past the
// written entries throws std::out_of_range from at(), as does any index on a layout that has not
// been filled.
size_t BlockLayout::entry(Section s, uint32_t index) const {
  if (isPoolSection(s) && index == 0) throw std::out_of_range("pool index 0 is implicit");
  const size_t i = isPoolSection(s) ? size_t{index} - 1 : size_t{index};
  return entryStart[idx(s)].at(i);
}

uint32_t BlockWriter::addMethod(const MethodDesc& m) {
  Bytes e;
  e.reserve(16 + 5 * m.paramTypes.size());
  // The parameter count comes first, but the types themselves only after the return type.
  writeU32(e, static_cast<uint32_t>(m.paramTypes.size()));
  writeU32(e, m.returnType);
  for (uint32_t t : m.paramTypes) writeU32(e, t);
  writeU32(e, m.name);
  uint8_t flags = m.flags;
  if (!m.optionalValues.empty()) flags |= method_flags::kHasOptional;
  if (!m.paramNames.empty()) flags |= method_flags::kHasParamNames;
  writeU8(e, flags);
  if (flags & method_flags::kHasOptional) {
    writeU32(e, static_cast<uint32_t>(m.optionalValues.size()));
    for (const DefaultValue& v : m.optionalValues) {
      writeU32(e, v.index);
      // Unlike a slot's default, an optional value always carries its kind byte, even when its
      // index is 0.
      writeU8(e, static_cast<uint8_t>(v.kind));
    }
  }
  if (flags & method_flags::kHasParamNames) {
    // No count is written for the names; a reader takes the parameter count, so a list of another
    // length puts the following bytes out of step.
    for (uint32_t n : m.paramNames) writeU32(e, n);
  }
  methods_.push_back(std::move(e));
  return static_cast<uint32_t>(methods_.size() - 1);
}

uint32_t BlockWriter::addMetadata(const MetadataDesc& md) {
  Bytes e;
  writeU32(e, md.name);
  writeU32(e, static_cast<uint32_t>(md.items.size()));
  for (const auto& [key, value] : md.items) {
    writeU32(e, key);
    writeU32(e, value);
  }
  metadata_.push_back(std::move(e));
  return static_cast<uint32_t>(metadata_.size() - 1);
}

// Encodes both halves of a class. Their fields sit in different sections, so two byte strings are
// built and matched up later by position alone.
uint32_t BlockWriter::addClass(const ClassDesc& c) {
  Bytes inst;
  inst.reserve(64);
  writeU32(inst, c.name);
  writeU32(inst, c.base);
  uint8_t flags = c.flags;
  if (c.protectedNs != kNone) flags |= instance_flags::kProtectedNs;
  writeU8(inst, flags);
  if (flags & instance_flags::kProtectedNs) writeU32(inst, c.protectedNs);
  writeU32(inst, static_cast<uint32_t>(c.interfaces.size()));
  for (uint32_t i : c.interfaces) writeU32(inst, i);
  writeU32(inst, c.instanceInit);
  writeTraits(inst, c.instanceTraits);

  Bytes cls;
  writeU32(cls, c.classInit);
  writeTraits(cls, c.classTraits);

  // Both lists grow together, which keeps instance entry i and class entry i the same class. Raw
  // entries added to just one of the lists shift that pairing, and the index returned is the one
  // in the instance list.
  instances_.push_back(std::move(inst));
  classes_.push_back(std::move(cls));
  return static_cast<uint32_t>(instances_.size() - 1);
}

uint32_t BlockWriter::addScript(const ScriptDesc& s) {
  Bytes e;
  writeU32(e, s.init);
  writeTraits(e, s.traits);
  scripts_.push_back(std::move(e));
  return static_cast<uint32_t>(scripts_.size() - 1);
}

uint32_t BlockWriter::addBody(const BodyDesc& body) {
  // Stores a copy of the description, so a later setVersion() still decides how its exceptions are
  // encoded.
  bodies_.emplace_back(body);
  return static_cast<uint32_t>(bodies_.size() - 1);
}

// Table sections return an index counted from 0. Sections not named here go to the pool builder,
// whose indexes count from 1.
uint32_t BlockWriter::addRawEntry(Section section, Bytes entry) {
  std::vector<Bytes>* list = nullptr;
  switch (section) {
    case Section::Methods:
      list = &methods_;
      break;
    case Section::Metadata:
      list = &metadata_;
      break;
    case Section::Instances:
      list = &instances_;
      break;
    case Section::Classes:
      list = &classes_;
      break;
    case Section::Scripts:
      list = &scripts_;
      break;
    case Section::Bodies:
      // Kept as the Bytes alternative of the variant, which encodedBodies() copies out untouched.
      bodies_.emplace_back(std::move(entry));
      return static_cast<uint32_t>(bodies_.size() - 1);
    case Section::Version:
      throw std::invalid_argument("the version has no entries");
    default:
      return pool_.addRawEntry(section, std::move(entry));
  }
  list->push_back(std::move(entry));
  return static_cast<uint32_t>(list->size() - 1);
}

void BlockWriter::appendRaw(Section section, const Bytes& bytes) {
  // Repeated calls for one section add up in call order.
  writeBytes(tails_[idx(section)], bytes);
}

void BlockWriter::overrideCount(Section section, uint32_t count) {
  if (section == Section::Version || section == Section::Classes) {
    throw std::invalid_argument("section has no count");
  }
  // The last call wins. A forced 0 differs from no forced count, and the float pool relies on
  // that.
  counts_[idx(section)] = count;
}

// Produces one byte string per body, in the order added, so that raw and described bodies keep
// their indexes.
std::vector<Bytes> BlockWriter::encodedBodies() const {
  std::vector<Bytes> out;
  out.reserve(bodies_.size());
  for (const auto& item : bodies_) {
    if (const Bytes* raw = std::get_if<Bytes>(&item)) {
      out.push_back(*raw);
      continue;
    }
    const BodyDesc& b = std::get<BodyDesc>(item);
    Bytes e;
    e.reserve(32 + b.code.size());  // the fixed fields and the code without regrowing
    writeU32(e, b.method);
    writeU32(e, b.maxStack);
    writeU32(e, b.localCount);
    writeU32(e, b.initScopeDepth);
    writeU32(e, b.maxScopeDepth);
    writeU30(e, static_cast<uint32_t>(b.code.size()));
    writeBytes(e, b.code);
    writeU32(e, static_cast<uint32_t>(b.exceptions.size()));
    for (const ExceptionDesc& x : b.exceptions) {
      writeU32(e, x.from);
      writeU32(e, x.to);
      writeU32(e, x.target);
      writeU32(e, x.type);
      // Must agree with the version word written at the start of the same block, because a reader
      // decides from that word whether the name is there.
      if (version_.hasExceptionNames()) writeU32(e, x.name);
    }
    writeTraits(e, b.traits);
    out.push_back(std::move(e));
  }
  return out;
}

void BlockWriter::writeSection(Bytes& out, BlockLayout& layout, Section s) const {
  const size_t i = idx(s);
  // Recorded before anything is written, so a section that writes nothing gets the same start as
  // the next one, provided it has no tail bytes.
  layout.sectionStart[i] = out.size();
  auto& starts = layout.entryStart[i];
  // A layout passed to finish() a second time would otherwise keep the old offsets in front of the
  // new ones.
  starts.clear();

  auto writeList = [&](const std::vector<Bytes>& entries, bool counted, uint32_t count) {
    if (counted) writeU32(out, counts_[i].value_or(count));
    for (const Bytes& e : entries) {
      starts.push_back(out.size());
      writeBytes(out, e);
    }
  };

  switch (s) {
    case Section::Version:
      writeU16(out, version_.minor);
      writeU16(out, version_.major);
      break;
    case Section::Floats:
      // The pool is skipped only if the version lacks it and no count was forced. Constants
      // already added would be lost without notice in that case, hence the throw.
      if (!version_.hasFloatPool() && !counts_[i]) {
        if (!pool_.entries(s).empty()) {
          throw std::logic_error("float constants need a block version of 47.16 or later");
        }
        break;
      }
      [[fallthrough]];
    case Section::Ints:
    case Section::Uints:
    case Section::Doubles:
    case Section::Strings:
    case Section::Namespaces:
    case Section::NamespaceSets:
    case Section::Multinames: {
      // An empty pool is written with count 0: the implicit entry 0 is not
      // counted then.
      const auto& entries = pool_.entries(s);
      // One stored constant gives count 2: the implicit entry 0 and the entry itself.
      writeList(entries, true, entries.empty() ? 0 : static_cast<uint32_t>(entries.size() + 1));
      break;
    }
    case Section::Methods:
      writeList(methods_, true, static_cast<uint32_t>(methods_.size()));
      break;
    case Section::Metadata:
      writeList(metadata_, true, static_cast<uint32_t>(metadata_.size()));
      break;
    case Section::Instances:
      writeList(instances_, true, static_cast<uint32_t>(instances_.size()));
      break;
    case Section::Classes:
      // No count is written: the reader reuses the one from the instance section.
      writeList(classes_, false, 0);
      break;
    case Section::Scripts:
      writeList(scripts_, true, static_cast<uint32_t>(scripts_.size()));
      break;
    case Section::Bodies: {
      const std::vector<Bytes> bodies = encodedBodies();
      writeList(bodies, true, static_cast<uint32_t>(bodies.size()));
      break;
    }
  }
  // Reached by every case, since the breaks above leave only the switch; tail bytes for an absent
  // float pool are therefore still written.
  writeBytes(out, tails_[i]);
}

Bytes BlockWriter::finish(BlockLayout* layout) const {
  BlockLayout local;
  BlockLayout& l = layout ? *layout : local;
  Bytes out;
  // The enumeration's values are the file order, so reordering Section changes the format. If a
  // section throws, a layout given by the caller stays partly filled.
  for (size_t i = 0; i < kSectionCount; ++i) writeSection(out, l, static_cast<Section>(i));
  l.size = out.size();
  return out;
}

}  // namespace tq::blockwriter
