#include "stage/list/character_def.h"

namespace tq {

DisplayCharacterDef& CharacterDictionary::add(DisplayCharacterDef def) {
  auto& slot = entries_[def.id];
  slot = std::make_unique<DisplayCharacterDef>(std::move(def));
  return *slot;
}

const DisplayCharacterDef* CharacterDictionary::find(uint16_t id) const {
  const CharacterDictionary* dict = this;
  // Each step either ends or moves along a forwarding entry; more steps than
  // the entries passed so far can hold means the chain came round again.
  size_t budget = size();
  std::vector<const CharacterDictionary*> seen{this};
  for (size_t steps = 0;; ++steps) {
    auto it = dict->entries_.find(id);
    if (it == dict->entries_.end()) return nullptr;
    const DisplayCharacterDef* def = it->second.get();
    if (def->kind != DisplayCharacterDef::kForward) return def;
    if (!def->forwardDictionary || steps >= budget) return nullptr;
    dict = def->forwardDictionary;
    bool known = false;
    for (const CharacterDictionary* d : seen) known |= d == dict;
    if (!known) {
      seen.push_back(dict);
      budget += dict->size();
    }
    id = def->forwardId;
  }
}

const DisplayCharacterDef& scriptBitmapCharacter() {
  static const DisplayCharacterDef def = [] {
    DisplayCharacterDef d;
    d.kind = DisplayCharacterDef::kScriptBitmap;
    return d;
  }();
  return def;
}

}  // namespace tq
