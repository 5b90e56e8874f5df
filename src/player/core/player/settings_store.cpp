/*
 * Keeps the player's settings as members of one script-2 object, itself stored under "*" in a root
 * object that the collector holds through a counted reference. Reads go through getValue, which
 * first fills in missing defaults, then looks the name up; the typed getters convert what it
 * returns. Writes go through setValue, which makes the root and the record when needed. Work on
 * the objects runs inside an Access, so the root must exist before record is asked for anything.
 * Nothing here reads or writes a file: the values live as long as the root.
 */
#include "player/core/player/settings_store.h"

#include <cstdlib>
#include <optional>

#include "netbase/security/context_table.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"

namespace tq {

using script2::Script2Object;
using script2::Script2Value;

namespace {
constexpr const char* kAllSettingsRecord = "*";
}

// Columns are the member name, the kind of value made, the number and whether only a debugger
// player gets the row. Booleans use the number as 0 or 1; text starts empty and objects start
// without members, so their number is ignored.
const SettingsStore::Default SettingsStore::kDefaults[17] = {
    {"gain", DefaultKind::kNumber, 50, false},
    {"echosuppression", DefaultKind::kBoolean, 0, false},
    {"defaultmicrophone", DefaultKind::kText, 0, false},
    {"defaultcamera", DefaultKind::kText, 0, false},
    {"defaultklimit", DefaultKind::kNumber, 100, false},
    {"defaultalways", DefaultKind::kBoolean, 0, false},
    {"crossdomainAllow", DefaultKind::kBoolean, 0, false},
    {"crossdomainAlways", DefaultKind::kBoolean, 0, false},
    {"secureCrossDomainCacheSize", DefaultKind::kNumber, -1, false},
    {"allowThirdPartyLSOAccess", DefaultKind::kBoolean, 1, false},
    {"trustedPaths", DefaultKind::kObject, 0, false},
    {"safefullscreen", DefaultKind::kBoolean, 0, false},
    {"disallowP2PUplink", DefaultKind::kBoolean, 0, false},
    {"debuggerLocalhost", DefaultKind::kBoolean, 1, true},
    {"debuggerMachine", DefaultKind::kText, 0, true},
    {"debuggerDontShow", DefaultKind::kBoolean, 1, true},
    {"disableOpenGLES2", DefaultKind::kBoolean, 0, false},
};

// One access of the objects: the player's own context current, the
// internal-access flag raised, both restored on leaving (also by a throw).
class SettingsStore::Access {
 public:
  explicit Access(SettingsStore& store) : store_(store), was_(store.accessing_) {
    CorePlayer& p = store.player_;
    // A player without a context table gets no scope, only the flag, which is why scope_ is
    // optional.
    if (SecurityContextTable* table = p.securityContexts()) scope_.emplace(table, p.rootSecurityContext());
    store.accessing_ = true;
  }
  // Puts back the former value rather than false, so an Access opened inside another leaves the
  // outer one's flag up.
  ~Access() { store_.accessing_ = was_; }
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

 private:
  SettingsStore& store_;
  bool was_;
  std::optional<SecurityContextScope> scope_;
};

SettingsStore::SettingsStore(CorePlayer& player) : player_(player) {}

SettingsStore::~SettingsStore() = default;

Script2Object* SettingsStore::rootObject() const { return root_ ? root_->get() : nullptr; }

void SettingsStore::ensureRoot() {
  if (root_ && root_->get()) return;
  Script2Object* o = Script2Object::create(player_.script2());
  root_ = std::make_unique<GCRootRC<Script2Object>>(player_.collector(), o);
}

// Null when there is no root, even with `create`. A "*" member that holds something other than an
// object counts as missing, and `create` overwrites it.
Script2Object* SettingsStore::record(bool create) {
  Script2Object* root = rootObject();
  if (!root) return nullptr;
  if (script2::Script2Member* m = root->findMemberByCString(kAllSettingsRecord))
    if (Script2Object* r = Script2Value::fromWord(m->value.word()).object()) return r;
  if (!create) return nullptr;
  script2::Script2Runtime& rt = player_.script2();
  Script2Value made = Script2Value::newObject(rt);
  root->setMemberByName(kAllSettingsRecord, made);
  return made.object();
}

// Safe to repeat, since only absent names are written. If "gain" was set to 70 before the first
// read, it stays 70 while the other defaults are added around it.
void SettingsStore::addDefaults() {
  ensureRoot();
  Access access(*this);
  Script2Object* r = record(true);
  if (!r) return;
  script2::Script2Runtime& rt = player_.script2();
  const bool debugger = player_.globals() && player_.globals()->debugger();
  for (const Default& d : kDefaults) {
    // In a player that is not a debugger these names stay absent, so "debuggerLocalhost" then
    // reads as false although its row says 1.
    if (d.debuggerOnly && !debugger) continue;
    if (r->findMemberByCString(d.name)) continue;
    switch (d.kind) {
      case DefaultKind::kNumber:
        r->setMemberByName(d.name, Script2Value::fromNumber(rt, d.number));
        break;
      case DefaultKind::kBoolean:
        r->setMemberByName(d.name, Script2Value::fromBoolean(d.number != 0));
        break;
      case DefaultKind::kText:
        r->setMemberByName(d.name, script2::nativeText(rt, ""));
        break;
      case DefaultKind::kObject:
        r->setMemberByName(d.name, Script2Value::newObject(rt));
        break;
    }
  }
}

Script2Value SettingsStore::getValue(const char* name) {
  addDefaults();
  if (!name) return Script2Value();
  Access access(*this);
  Script2Object* r = record(false);
  script2::Script2Member* m = r ? r->findMemberByCString(name) : nullptr;
  return m ? Script2Value::fromWord(script2::unwrapWord(m->value.word())) : Script2Value();
}

// An absent name gives 0, the same as a stored 0. The conversion needs its own Access because the
// one in getValue ended when it returned.
int32_t SettingsStore::getNumber(const char* name) {
  const Script2Value v = getValue(name);
  if (v.isUndefined()) return 0;
  Access access(*this);
  return script2::script2ToInt32(player_.script2(), v);
}

bool SettingsStore::getBool(const char* name) {
  const Script2Value v = getValue(name);
  if (v.isUndefined()) return false;
  Access access(*this);
  return script2::toBoolean(player_.script2(), v);
}

void SettingsStore::setValue(const char* name, const Script2Value& value) {
  if (!name) return;
  ensureRoot();
  Access access(*this);
  if (Script2Object* r = record(true)) r->setMemberByName(name, value);
}

void SettingsStore::setNumber(const char* name, double value) {
  setValue(name, Script2Value::fromNumber(player_.script2(), value));
}

void SettingsStore::setInt(const char* name, int32_t value) {
  setValue(name, Script2Value::fromInt(player_.script2(), value));
}

void SettingsStore::setBool(const char* name, bool value) { setValue(name, Script2Value::fromBoolean(value)); }

void SettingsStore::loadDebuggerSettings(DebuggerConnectionSettings& settings) {
  settings.localhost = getBool("debuggerLocalhost");
  settings.dontShow = getBool("debuggerDontShow");
  settings.listenForConnection = getBool("debuggerListenForConnection");
  settings.port = getNumber("debuggerPort");
  // The default machine stands unless the stored text is non-empty; the "" from the defaults table
  // therefore leaves it in place.
  settings.machine = settings.defaultMachine;
  const Script2Value machine = getValue("debuggerMachine");
  if (machine.isUndefined()) return;
  Access access(*this);
  char* text = script2::toCString(player_.script2(), machine);
  if (text && *text) settings.machine = text;
  // The converted text belongs to the caller and is released with free, after the settings took
  // their copy.
  std::free(text);
}

void SettingsStore::saveDebuggerSettings(const DebuggerConnectionSettings& settings) {
  setBool("debuggerLocalhost", settings.localhost);
  setValue("debuggerMachine", script2::nativeText(player_.script2(), settings.machine.c_str()));
  setBool("debuggerDontShow", settings.dontShow);
  setBool("debuggerListenForConnection", settings.listenForConnection);
  setInt("debuggerPort", settings.port);
}

// Gives up the reference and with it every stored value; the next read or write starts a new root.
void SettingsStore::discard() { root_.reset(); }

// Lets go of the holder without running its destructor, so unlike discard the counted reference is
// not given back.
void SettingsStore::abandon() { (void)root_.release(); }

}  // namespace tq
