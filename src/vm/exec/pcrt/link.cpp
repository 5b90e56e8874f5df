// Filling a linked library's cells from the VM's own traits, once per type
// and core, and comparing every fill with the one before it.
#include "vm/exec/pc/link.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vm/core/model/script_object.h"
#include "vm/core/names/namespace.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/strings/string.h"
#include "vm/core/traits/traits.h"
#include "vm/core/traits/traits_bindings.h"
#include "vm/exec/pc/frame.h"
#include "vm/exec/pc/record.h"

namespace tq::pc {

namespace {

// The block format's namespace kinds as the VM keeps them.
bool sameKind(int32_t blockKind, Namespace::Kind k) {
  switch (blockKind) {
    case 0x05: return k == Namespace::kPrivate;
    case 0x08:
    case 0x16: return k == Namespace::kNamespace;
    case 0x17: return k == Namespace::kInternal;
    case 0x18: return k == Namespace::kProtected;
    case 0x19: return k == Namespace::kExplicit;
    case 0x1A: return k == Namespace::kStaticProtected;
    default: return false;
  }
}

// The URI without the API version marker (U+E294 and after) a versioned
// name carries at its end.
std::string plainUri(const Namespace* ns) {
  std::string u = ns && ns->uri() ? utf8Text(ns->uri()) : "";
  if (u.size() >= 3 && uint8_t(u[u.size() - 3]) == 0xEE &&
      (uint8_t(u[u.size() - 2]) == 0x8A || uint8_t(u[u.size() - 2]) == 0x8B))
    u.resize(u.size() - 3);
  return u;
}

[[noreturn]] void linkFailure(const LinkTable& table, const LinkEntry& e, const char* why) {
  std::fprintf(stderr, "internal error: link of %s.%s: %s\n", table.className ? table.className : "?",
               e.name, why);
  std::abort();
}

// The binding of the entry's name among the type's own declarations. An
// ASCII name (nearly every one) is compared with the VM's names in place:
// making each declaration's UTF-8 text to compare it was most of the cost
// of linking the library at start-up. The name's length is taken once, and
// a declaration of another length is passed over without a call.
Binding findOwn(TraitsBindings* b, const LinkEntry& e) {
  bool ascii = true;
  int32_t length = 0;
  for (const char* p = e.name; *p; ++p, ++length) ascii = ascii && uint8_t(*p) < 0x80;
  for (size_t i = 0; i < b->entryCount(); ++i) {
    TraitsBindings::Entry x = b->entry(i);
    if (!x.name) continue;
    if (ascii ? x.name->length() != length || !x.name->equalsLatin1(e.name, length)
              : utf8Text(x.name) != e.name)
      continue;
    if (x.ns && sameKind(e.nsKind, x.ns->kind()) && plainUri(x.ns) == e.uri) return x.binding;
  }
  return 0;
}

uint32_t valueOf(TraitsBindings* b, const LinkTable& table, const LinkEntry& e) {
  Binding bd = findOwn(b, e);
  BindingKind k = bindingKind(bd);
  switch (e.kind) {
    case LinkKind::SlotOffset:
      if (k != BindingKind::Var && k != BindingKind::Const) break;
      return slotOffset(b->slot(bindingIndex(bd)).info);
    case LinkKind::DispId:
      if (k == BindingKind::Method || k == BindingKind::Get || k == BindingKind::GetSet)
        return bindingIndex(bd);
      break;
    case LinkKind::SetterDispId:
      if (k == BindingKind::Set || k == BindingKind::GetSet) return bindingIndex(bd) + 1;
      break;
  }
  linkFailure(table, e, k == BindingKind::None ? "the VM binds no such name"
                                               : "the VM binds the name as another kind");
}

// The slot info word ((offset << 4) | storage kind) of a slot entry's name.
uint32_t slotInfoOf(TraitsBindings* b, const LinkEntry& e) {
  Binding bd = findOwn(b, e);
  BindingKind k = bindingKind(bd);
  if (k != BindingKind::Var && k != BindingKind::Const) return kUnfilled;
  return b->slot(bindingIndex(bd)).info;
}

uint64_t stampMix(uint64_t h, uint64_t v) {
  for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
  return h;
}

// Whether the VM laid the class out as declgen did: the same stamp over the
// whole chain and, for every slot of the class itself, the same offset and
// kind under its name.
bool layoutAsDeclared(const LinkTable& table, Traits* t, TraitsBindings* b) {
  if (layoutStamp(t) != table.stamp) return false;
  for (uint32_t k = 0; k < table.fixedCount; ++k) {
    const FixedSlot& s = table.fixed[k];
    if (s.cell >= table.count || slotInfoOf(b, table.entries[s.cell]) != s.info) return false;
  }
  return true;
}

// Which table side a type is, and its number among its pool's types. A
// class's types carry their number (checked against the list); a script's
// is searched for.
bool locate(const Traits* t, LinkSide* side, uint32_t* number) {
  ConstantPool* pool = t->pool();
  const TracedList<Traits>* list = nullptr;
  uint32_t known = UINT32_MAX;
  switch (t->kind()) {
    case TraitsKind::Instance:
    case TraitsKind::Interface:
      list = &pool->instanceTraits;
      *side = LinkSide::Instance;
      known = t->poolClassIndex();
      break;
    case TraitsKind::Class:
      list = &pool->classTraits;
      *side = LinkSide::Class;
      if (const Traits* inst = t->instanceTraits()) known = inst->poolClassIndex();
      break;
    case TraitsKind::Script: list = &pool->scriptTraits; *side = LinkSide::Script; break;
    default: return false;
  }
  if (known < list->size() && (*list)[known] == t) {
    *number = known;
    return true;
  }
  for (uint32_t i = 0; i < list->size(); ++i)
    if ((*list)[i] == t) {
      *number = i;
      return true;
    }
  return false;
}

// A record's tables by script or class number, in the record's order: a
// resolved type finds its own without walking every table of the library
// (the API library has hundreds, and every type it resolves looked through
// them all). Made on the first type a pool resolves and kept with the pool
// (the pool's core alone uses it); made again when the pool is asked with
// another record or table list (a test's record, say). The caller holds its
// own reference: a fill nested in it may make the pool's next index.
struct TableIndex {
  const AotAbcInfo* record = nullptr;
  const LinkTable* const* tables = nullptr;
  std::vector<std::vector<const LinkTable*>> classes, scripts;
};

std::shared_ptr<const TableIndex> tableIndexOf(const AotAbcInfo* record, ConstantPool* pool) {
  auto kept = std::static_pointer_cast<const TableIndex>(pool->linkTableIndex);
  if (kept && kept->record == record && kept->tables == record->linkTables) return kept;
  auto index = std::make_shared<TableIndex>();
  index->record = record;
  index->tables = record->linkTables;
  for (const LinkTable* const* it = record->linkTables; *it; ++it) {
    auto& byNumber = (*it)->script ? index->scripts : index->classes;
    if (byNumber.size() <= (*it)->number) byNumber.resize(size_t((*it)->number) + 1);
    byNumber[(*it)->number].push_back(*it);
  }
  pool->linkTableIndex = index;
  return index;
}

}  // namespace

void fillLinks(const AotAbcInfo* record, Traits* t) {
  if (!record || !record->linkTables) return;
  LinkSide side;
  uint32_t number;
  if (!locate(t, &side, &number)) return;
  bool script = side == LinkSide::Script;
  const std::shared_ptr<const TableIndex> index = tableIndexOf(record, t->pool());
  const auto& byNumber = script ? index->scripts : index->classes;
  if (number >= byNumber.size()) return;
  for (const LinkTable* found : byNumber[number]) {
    const LinkTable& table = *found;
    TraitsBindings* b = t->fetchBindings();
    for (uint32_t i = 0; i < table.count; ++i) {
      const LinkEntry& e = table.entries[i];
      if (e.side != side) continue;
      uint32_t v = valueOf(b, table, e);
      uint32_t before = kUnfilled;
      // Every core computes the same number: the first fill stays.
      if (!table.cells[i].fill(before, v) && before != v)
        linkFailure(table, e, "a second fill differs from the first");
    }
    // Fields that native code reads at fixed struct offsets must sit exactly
    // where the VM placed the slots: a struct shifted as a whole (a member
    // added in front) would otherwise read other slots or past the object.
    if (side == LinkSide::Instance) {
      for (uint32_t k = 0; k < table.layoutCount; ++k) {
        const LayoutField& f = table.layout[k];
        if (table.cells[f.cell].load() != f.offset)
          linkFailure(table, table.entries[f.cell], "the @layout struct places the field elsewhere");
      }
      // Decided once, after the cells are filled: the constant offsets, or
      // the cells for good when the VM placed anything elsewhere (a base of
      // another library laid out otherwise than the tool assumed).
      if (table.state && table.fixedCount) {
        uint8_t want = layoutAsDeclared(table, t, b) ? LayoutState::kFixed : LayoutState::kNamed;
        uint8_t before = LayoutState::kUnknown;
        if (!table.state->decide(before, want) && before != want)
          linkFailure(table, table.entries[table.fixed[0].cell], "a second layout check differs from the first");
      }
    }
  }
}

void linkActivation(const LinkTable& table, ScriptObject* activation) {
  if (table.count == 0 || table.cells[table.count - 1].load() != kUnfilled) return;
  TraitsBindings* b = activation->traits()->fetchBindings();
  for (uint32_t i = 0; i < table.count; ++i) {
    uint32_t v = valueOf(b, table, table.entries[i]);
    uint32_t before = kUnfilled;
    if (!table.cells[i].fill(before, v) && before != v)
      linkFailure(table, table.entries[i], "a second fill differs from the first");
  }
}

uint64_t layoutStamp(Traits* t) {
  if (!t || !t->base()) return 0;
  // The chain below Object, top first; each level's own slots follow its
  // base's in the slot table.
  Traits* levels[64];
  size_t n = 0;
  Traits* root = t;
  for (; root->base(); root = root->base()) {
    if (n == 64) return 0;  // deeper than any stamp declgen writes is worth
    levels[n++] = root;
  }
  uint64_t h = 14695981039346656037ull;
  uint32_t baseCount = uint32_t(root->fetchBindings()->slotCount());
  for (size_t i = n; i-- > 0;) {
    TraitsBindings* b = levels[i]->fetchBindings();
    uint32_t count = uint32_t(b->slotCount());
    if (count < baseCount) return 0;
    h = stampMix(h, count - baseCount);
    for (uint32_t k = baseCount; k < count; ++k) h = stampMix(h, b->slot(k).info);
    h = stampMix(h, uint32_t(b->slotAreaSize));
    baseCount = count;
  }
  return h;
}

uint32_t unfilledCells(const AotAbcInfo* record) {
  uint32_t n = 0;
  if (!record->linkTables) return 0;
  for (const LinkTable* const* it = record->linkTables; *it; ++it)
    for (uint32_t i = 0; i < (*it)->count; ++i)
      n += (*it)->cells[i].load() == kUnfilled;
  return n;
}

}  // namespace tq::pc
