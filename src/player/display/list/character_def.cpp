#include "player/display/list/character_def.h"

namespace tq {

CharacterDef& CharacterDictionary::add(CharacterDef def) {
  auto& slot = entries_[def.id];
  slot = std::make_unique<CharacterDef>(std::move(def));
  return *slot;
}

const CharacterDef* CharacterDictionary::find(uint16_t id) const {
  const CharacterDictionary* dict = this;
  // Each step either ends or moves along a forwarding entry; more steps than
  // the entries passed so far can hold means the chain came round again.
  size_t budget = size();
  std::vector<const CharacterDictionary*> seen{this};
  for (size_t steps = 0;; ++steps) {
    auto it = dict->entries_.find(id);
    if (it == dict->entries_.end()) return nullptr;
    const CharacterDef* def = it->second.get();
    if (def->kind != CharacterDef::kForward) return def;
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

}  // namespace tq
