// Small API classes: zip entries, FSCommand, the product manager's stubs,
// the security domain of a sandbox record, the responder (whose two
// functions the constructor stores).
#include "bodies/Utils.bodies.h"
#include "api/glint/system/FSCommand.h"
#include "api/glint/system/SecurityDomain.h"
#include "api/kelvo/utils/ProductManager.h"
#include "api/zoa/utils/ZipEntry.h"
#include "net/security/context_table.h"
#include "player/script/fs_command.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/toplevel.h"

namespace api::impl {

using api::glint_system::FSCommand;
using api::glint_system::SecurityDomain;
using api::kelvo_utils::ProductManager;
using api::zoa_utils::ZipEntry;

// --- ZipEntry ------------------------------------------------------------------

void ZipEntry_set_name(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self, String* value) { set__name(self, value); }
void ZipEntry_set_compress(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self, bool value) { set__compress(self, value); }
void ZipEntry_set_flags(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self, uint32_t value) { set__flags(self, value); }
void ZipEntry_set_modified(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self, pc::ObjectHandle value) {
  set__modified(self, value);
}

// Reading has a side effect: the first read on an entry without data constructs a ByteArray and
// stores it, so bytes written into the returned object stay with the entry.
pc::ObjectHandle ZipEntry_get_data(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self) {
  // Made empty on first read and the same afterwards.
  if (!_data(self).p) set__data(self, pc::ObjectHandle{f.derefObject(f.construct(f.getDefinition("glint.utils::ByteArray"_n)))});
  return _data(self);
}

// Storing null empties the slot, and the next read then makes a new ByteArray instead of answering
// null.
void ZipEntry_set_data(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self, pc::ObjectHandle value) { set__data(self, value); }

ZipEntry ZipEntry_clone(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self) { return ZipEntry{}; }

// --- FSCommand -----------------------------------------------------------------

void FSCommand_static__fscommand(pc::Frame& f, NN<FSCommand::Class> self, String* command, String* args) {
  // Both strings go on as given, null included, along with the calling frame's toplevel.
  tq::sendFsCommand(f.toplevel(), command, args);
}

// --- SecurityDomain --------------------------------------------------------------

namespace {

// Finds the key under which the core files SecurityDomain objects: the effective domain of the
// context that the running code belongs to. It is null when that code has no security context. The
// constructor and currentDomain must both take the key from here, or a bound object would not be
// found again.
const void* currentSandboxRecord(pc::Frame& f) {
  auto* core = static_cast<tq::PlayerScriptCore*>(f.core());
  tq::SecurityContext* context = core->securityContextOfCode(core->currentCodeContext());
  return context ? static_cast<const void*>(context->effectiveDomain()) : nullptr;
}

}  // namespace

// The permission is asked for before anything else, so a refused construction neither reaches the
// base constructor nor gets bound to a record.
void SecurityDomain_ctor(pc::FrameOf<SecurityDomain>& f, NN<SecurityDomain> self) {
  auto* core = static_cast<tq::PlayerScriptCore*>(f.core());
  // Only currentDomain may make one.
  if (!core->takeSecurityDomainCreation()) f.toplevel()->throwArgumentError(2012, {f.str("SecurityDomain"_s)});
  f.superConstruct<SecurityDomain::Base>(self);
  // The binding is made here and not in currentDomain, whose next lookup for the same record
  // relies on it.
  if (const void* record = currentSandboxRecord(f)) core->bindSecurityDomainObject(record, self.p);
}

// Answers one object per sandbox record. The first read finds nothing bound, constructs a domain
// and lets its constructor bind it; a second read under the same record returns that object from
// the lookup.
SecurityDomain SecurityDomain_static_get_currentDomain(pc::Frame& f, NN<SecurityDomain::Class> self) {
  const void* record = currentSandboxRecord(f);
  // Code without a security context gets an empty handle, and nothing is constructed.
  if (!record) return SecurityDomain{};
  auto* core = static_cast<tq::PlayerScriptCore*>(f.core());
  if (tq::ScriptObject* made = core->securityDomainObject(record)) return SecurityDomain{made};
  // The permission is open only around this construct call. Without it the constructor would raise
  // ArgumentError 2012 here too.
  core->allowSecurityDomainCreation(true);
  NN<SecurityDomain> domain = f.construct<SecurityDomain>();
  core->allowSecurityDomainCreation(false);
  return domain;
}

String* SecurityDomain_get_domainID(pc::FrameOf<SecurityDomain>& f, NN<SecurityDomain> self) { return nullptr; }

// --- ProductManager: nothing is installed or launched on this platform ------------

void ProductManager_ctor(pc::FrameOf<ProductManager>& f, NN<ProductManager> self, String* name, bool shared) {
  f.superConstruct<ProductManager::Base>(self);
  set__shared(self, shared);  // the name is not kept
}
bool ProductManager_static_get_isAllowed(pc::Frame& f, NN<ProductManager::Class> self) {
  return true;  // the negation of the player's answer, which is always false here
}
bool ProductManager_get_running(pc::FrameOf<ProductManager>& f, NN<ProductManager> self) { return false; }
bool ProductManager_get_installed(pc::FrameOf<ProductManager>& f, NN<ProductManager> self) { return false; }
// Null agrees with the installed getter, which answers false.
String* ProductManager_get_installedVersion(pc::FrameOf<ProductManager>& f, NN<ProductManager> self) {
  return nullptr;
}
bool ProductManager_launch(pc::FrameOf<ProductManager>& f, NN<ProductManager> self, String* args) { return false; }
// Both arguments are ignored, and the false answer comes back at once with no event dispatched
// from here.
bool ProductManager_doDownload(pc::FrameOf<ProductManager>& f, NN<ProductManager> self, String* caption,
                               String* fileName) {
  return false;
}
bool ProductManager_doSelfUpgrade(pc::FrameOf<ProductManager>& f, NN<ProductManager> self, String* os) {
  return false;
}

}  // namespace api::impl
