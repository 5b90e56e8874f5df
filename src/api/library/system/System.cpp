// System, Security and Capabilities: thin bodies over player/script's
// logic (package_natives.h).
#include "bodies/System.bodies.h"
#include "api/glint/display/DisplayObjectContainer.h"
#include "api/glint/system/Capabilities.h"
#include "api/glint/system/IME.h"
#include "api/glint/system/JPEGLoaderContext.h"
#include "api/glint/system/LoaderContext.h"
#include "api/glint/system/MessageChannel.h"
#include "api/glint/system/Security.h"
#include "api/glint/system/System.h"
#include "api/library/display/loader_natives.h"
#include "player/script/package_natives.h"
#include "vm/core/names/string_text.h"
#include "vm/core/pool/abc_names.h"

namespace api::impl {

using api::glint_system::Capabilities;
using api::glint_system::Security;
using api::glint_system::IME;
using api::glint_system::JPEGLoaderContext;
using api::glint_system::LoaderContext;
using api::glint_system::SecurityDomain;
using api::glint_system::System;
using api::glint_system::MessageChannel;

// A fixed text: the receiver is not looked at, so the answer is the same for an open, closed or
// unlinked channel.
String* MessageChannel_toString(pc::FrameOf<MessageChannel>& f, NN<MessageChannel>) { return f.str("[object MessageChannel]"_s); }

// Nothing is cached in this layer: the getter and the setter below both go to the native through
// the frame's toplevel, so the setting has to live behind those calls.
bool System_static_get_useCodePage(pc::Frame& f, NN<System::Class>) { return tq::systemUseCodePage(f.toplevel()); }
void System_static_set_useCodePage(pc::Frame& f, NN<System::Class>, bool value) {
  tq::systemSetUseCodePage(f.toplevel(), value);
}
String* System_static_get_vmVersion(pc::Frame& f, NN<System::Class>) { return tq::systemVmVersion(f.toplevel()); }
void System_static_exit(pc::Frame& f, NN<System::Class>, uint32_t code) { tq::systemExit(f.toplevel(), code); }
void System_static_gc(pc::Frame& f, NN<System::Class>) { tq::systemGc(f.toplevel()); }
uint32_t System_static_get_totalMemory(pc::Frame& f, NN<System::Class>) { return tq::systemTotalMemory(f.toplevel()); }
// Returns a double, which can carry totals above 4294967295, the largest value the uint32_t of
// totalMemory can hold.
double System_static_get_totalMemoryNumber(pc::Frame& f, NN<System::Class>) {
  return tq::systemTotalMemoryNumber(f.toplevel());
}
double System_static_get_freeMemory(pc::Frame& f, NN<System::Class>) { return tq::systemFreeMemory(f.toplevel()); }
// Output and error text is dropped, and input answers null at once instead of waiting for a line.
void System_static_output(pc::Frame&, NN<System::Class>, String*) {}
String* System_static_input(pc::Frame&, NN<System::Class>) { return nullptr; }
void System_static_error(pc::Frame&, NN<System::Class>, String*) {}

String* Security_static_get_sandboxType(pc::Frame& f, NN<Security::Class>) {
  return tq::securitySandboxType(f.toplevel());
}
// allowDomain and allowInsecureDomain share one native and differ only in its last argument: false
// here, true for the insecure form. The domains arrive as one array, which NN declares non-null.
void Security_static_allowDomain(pc::Frame& f, NN<Security::Class>, NN<builtin::Array> domains) {
  tq::securityAllowDomain(f.toplevel(), domains.object(), false);
}
void Security_static_allowInsecureDomain(pc::Frame& f, NN<Security::Class>, NN<builtin::Array> domains) {
  tq::securityAllowDomain(f.toplevel(), domains.object(), true);
}
double System_static_get_privateMemory(pc::Frame& f, NN<System::Class>) {
  return tq::systemPrivateMemory(f.toplevel());
}
double System_static_get_processCPUUsage(pc::Frame& f, NN<System::Class>) {
  return tq::systemProcessCpuUsage(f.toplevel());
}
// The IME object is made on the first read and kept in the class's theIME slot, so later reads
// give the same object.
IME System_static_get_ime(pc::Frame& f, NN<System::Class> self) {
  // Tested before the slot is touched: without an available input method the answer is an empty
  // handle and no IME object is constructed.
  if (!tq::systemImeAvailable(f.toplevel())) return IME{};
  if (theIME(self).isNull()) set_theIME(self, f.construct<IME>());
  return theIME(self);
}
void System_static_setClipboard(pc::Frame& f, NN<System::Class>, String* text) {
  tq::systemSetClipboard(f.toplevel(), text);
}
void System_static_pauseForGCIfCollectionImminent(pc::Frame& f, NN<System::Class>, double imminence) {
  tq::systemPauseForGCIfCollectionImminent(f.toplevel(), imminence);
}
void System_static_disposeXML(pc::Frame& f, NN<System::Class>, pc::ObjectHandle node) {
  tq::systemDisposeXML(f.toplevel(), node.p);
}
// Takes no toplevel, unlike the other setters here: the native receives the flag alone.
void System_static_set_poisonStrings(pc::Frame&, NN<System::Class>, bool value) { tq::systemSetPoisonStrings(value); }
bool System_static_get_containsDebugInfo(pc::Frame& f, NN<System::Class>) {
  return tq::systemContainsDebugInfo(f.toplevel());
}
void System_static_pause(pc::Frame& f, NN<System::Class>) { tq::systemPause(f.toplevel()); }
void System_static_resume(pc::Frame& f, NN<System::Class>) { tq::systemResume(f.toplevel()); }
bool Security_static_get_exactSettings(pc::Frame& f, NN<Security::Class>) {
  return tq::securityExactSettings(f.toplevel());
}
void Security_static_set_exactSettings(pc::Frame& f, NN<Security::Class>, bool value) {
  tq::securitySetExactSettings(f.toplevel(), value);
}
// The requested panel is ignored and no error is raised, so a script that calls this simply
// carries on.
void Security_static_showSettings(pc::Frame&, NN<Security::Class>, String*) {}
void Security_static_loadPolicyFile(pc::Frame& f, NN<Security::Class>, String* url) {
  tq::securityLoadPolicyFile(f.toplevel(), url);
}
String* Security_static_get_pageDomain(pc::Frame& f, NN<Security::Class>) {
  return tq::securityPageDomain(f.toplevel());
}
bool Security_static_get_disableScript2Loading(pc::Frame& f, NN<Security::Class>) {
  return tq::securityDisableScript2Loading(f.toplevel());
}
// The first half of a bridge call: the argument array is duplicated for the given target. The
// array handle may be null, as it is not declared NN, and its pointer is passed on as it is.
builtin::Array Security_static_duplicateSandboxBridgeInputArguments(pc::Frame& f, NN<Security::Class>,
                                                                   pc::Value target, builtin::Array args) {
  // An empty handle is filled with the pointer the native returns, so a null result comes back to
  // the script as a null array.
  builtin::Array copy;
  copy.p = api::natives::duplicateBridgeArguments(f.toplevel(), target.word(), args.p);
  return copy;
}
// The counterpart for a single value. Both the source and the value travel as raw atom words, and
// the answer is wrapped back from a word, so primitives and objects take the same path.
pc::Value Security_static_duplicateSandboxBridgeOutputArgument(pc::Frame& f, NN<Security::Class>, pc::Value source,
                                                               pc::Value arg) {
  return pc::Value::fromWord(api::natives::duplicateBridgeResult(f.toplevel(), source.word(), arg.word()));
}
// Returns a closure that forwards calls to fn. Nothing is called, copied or checked at this point:
// the four values are only stored, and the _proxy body below uses them at each call.
pc::Value Security_static_createSandboxBridgeProxyFunction(pc::Frame& f, NN<Security::Class>, pc::Value fn,
                                                            pc::Value receiver, pc::Value argumentsDomain,
                                                            pc::Value resultDomain) {
  // Each proxy gets an activation of its own, so two proxies made one after the other do not share
  // target, receiver or domains.
  auto act = f.newActivation<Security_static_createSandboxBridgeProxyFunction_Act>();
  act.set_target(fn);
  act.set_thisArg(receiver);
  act.set_inDomain(argumentsDomain);
  act.set_outDomain(resultDomain);
  // The closure is bound to the activation as its scope, which is how the body finds the four
  // values again. A value added to the activation has to be set in the creator and read in the
  // body under the same name.
  return f.newClosure(kFn_Security_static_createSandboxBridgeProxyFunction_proxy, act);
}
// The body run when a proxy is called. For proxy(1, 2), args is [1, 2]: that array is duplicated
// for inDomain, the target is applied to the stored receiver with the copy, and the result is
// duplicated for outDomain before it is returned.
pc::Value Security_static_createSandboxBridgeProxyFunction_proxy(pc::Frame& f, pc::Value, NN<builtin::Array> args) {
  // Reads back the activation given to newClosure, so this function works only as the body of that
  // closure and not as a free-standing call.
  auto act = f.closureScope<Security_static_createSandboxBridgeProxyFunction_Act>();
  // The two duplication steps are called on the script class Security rather than on the natives
  // directly, so they take the same route as a script's own call to them.
  NN<Security::Class> security = f.classOf<Security>();
  builtin::Array copied = security.duplicateSandboxBridgeInputArguments(act.inDomain(), args);
  // Function's own apply: a null function is TypeError 1009 (undefined 1010)
  // here, at the call.
  pc::Value result = f.call(act.target(), "apply"_n, act.thisArg(), copied);
  // The result goes by outDomain while the arguments went by inDomain. Swapping the two would
  // duplicate each side for the wrong domain.
  return security.duplicateSandboxBridgeOutputArgument(act.outDomain(), result);
}
void Security_static_set_disableScript2Loading(pc::Frame& f, NN<Security::Class>, bool value) {
  tq::securitySetDisableScript2Loading(f.toplevel(), value);
}

// The capability getters are keyed by text: the string has to be spelled as the native knows it,
// since the compiler cannot check it. The declared return type picks the lookup,
// capabilityBoolean, capabilityText or capabilityNumber, so changing a getter's type means
// changing the call as well.
bool Capabilities_static_get_hasAudio(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityBoolean(f.toplevel(), "hasAudio");
}
bool Capabilities_static_get_isDebugger(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityBoolean(f.toplevel(), "isDebugger");
}
bool Capabilities_static_get_hasTLS(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityBoolean(f.toplevel(), "hasTLS");
}
String* Capabilities_static_get_language(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityText(f.toplevel(), "language");
}
String* Capabilities_static_get_os(pc::Frame& f, NN<Capabilities::Class>) { return tq::capabilityText(f.toplevel(), "os"); }
String* Capabilities_static_get_playerType(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityText(f.toplevel(), "playerType");
}
String* Capabilities_static_get_version(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityText(f.toplevel(), "version");
}
String* Capabilities_static_get_manufacturer(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityText(f.toplevel(), "manufacturer");
}
// Numeric capabilities are all looked up as double, even those whose values would be whole
// numbers.
double Capabilities_static_get_screenDPI(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityNumber(f.toplevel(), "screenDPI");
}
double Capabilities_static_get_screenResolutionX(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityNumber(f.toplevel(), "screenResolutionX");
}
double Capabilities_static_get_screenResolutionY(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityNumber(f.toplevel(), "screenResolutionY");
}
double Capabilities_static_get_pixelAspectRatio(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityNumber(f.toplevel(), "pixelAspectRatio");
}
// The native returns a plain array pointer, wrapped here in a typed handle. The list is asked for
// anew at each read, and this layer keeps no copy.
builtin::Array Capabilities_static_get_languages(pc::Frame& f, NN<Capabilities::Class>) {
  return pc::handleOf<builtin::Array>(tq::capabilityLanguages(f.toplevel()));
}
String* Capabilities_static_get_serverString(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityText(f.toplevel(), "serverString");
}
// Has a native of its own instead of a key in the text lookup, as hasPrinting has instead of a
// boolean key.
String* Capabilities_static_get_touchscreenType(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityTouchscreenType(f.toplevel());
}
// False for whatever audio type is named, an unknown or null one included, because the argument is
// never read.
bool Capabilities_static_hasMultiChannelAudio(pc::Frame&, NN<Capabilities::Class>, String*) { return false; }
bool Capabilities_static_get_isEmbeddedInParchment(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityBoolean(f.toplevel(), "isEmbeddedInParchment");
}
bool Capabilities_static_get_hasEmbeddedVideo(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityBoolean(f.toplevel(), "hasEmbeddedVideo");
}
bool Capabilities_static_get_avHardwareDisable(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityBoolean(f.toplevel(), "avHardwareDisable");
}
bool Capabilities_static_get_hasAccessibility(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityBoolean(f.toplevel(), "hasAccessibility");
}
bool Capabilities_static_get_hasAudioEncoder(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityBoolean(f.toplevel(), "hasAudioEncoder");
}
bool Capabilities_static_get_hasMP3(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityBoolean(f.toplevel(), "hasMP3");
}
bool Capabilities_static_get_hasScreenBroadcast(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityBoolean(f.toplevel(), "hasScreenBroadcast");
}
bool Capabilities_static_get_hasScreenPlayback(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityBoolean(f.toplevel(), "hasScreenPlayback");
}
bool Capabilities_static_get_hasStreamingAudio(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityBoolean(f.toplevel(), "hasStreamingAudio");
}
bool Capabilities_static_get_hasStreamingVideo(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityBoolean(f.toplevel(), "hasStreamingVideo");
}
bool Capabilities_static_get_hasVideoEncoder(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityBoolean(f.toplevel(), "hasVideoEncoder");
}
bool Capabilities_static_get_localFileReadDisable(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityBoolean(f.toplevel(), "localFileReadDisable");
}
bool Capabilities_static_get_hasIME(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityBoolean(f.toplevel(), "hasIME");
}
bool Capabilities_static_get_supports32BitProcesses(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityBoolean(f.toplevel(), "supports32BitProcesses");
}
bool Capabilities_static_get_supports64BitProcesses(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityBoolean(f.toplevel(), "supports64BitProcesses");
}
bool Capabilities_static_get_hasPrinting(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityHasPrinting(f.toplevel());
}
String* Capabilities_static_get_cpuArchitecture(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityText(f.toplevel(), "cpuArchitecture");
}
String* Capabilities_static_get_screenColor(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityText(f.toplevel(), "screenColor");
}
String* Capabilities_static_get_maxLevelIDC(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityText(f.toplevel(), "maxLevelIDC");
}
double Capabilities_static_get_cpuAddressSize(pc::Frame& f, NN<Capabilities::Class>) {
  return tq::capabilityNumber(f.toplevel(), "cpuAddressSize");
}
// The keyed lookup has no integer form, so the value is fetched as a double and converted to the
// declared unsigned type.
uint32_t Capabilities_static_get__internal(pc::Frame& f, NN<Capabilities::Class>) {
  return pc::toUint32(tq::capabilityNumber(f.toplevel(), "_internal"));
}

// Code import is allowed unless the creator is application content.
void LoaderContext_ctor(pc::FrameOf<LoaderContext>& f, NN<LoaderContext> self, bool checkPolicyFile,
                        pc::Value applicationDomain, SecurityDomain securityDomain) {
  // This slot is set before the Object constructor runs; the remaining ones are set after it.
  self.set_parameters(pc::Value::null());
  f.superConstruct<builtin::Object>(self);
  self.set_checkPolicyFile(checkPolicyFile);
  self.set_applicationDomain(applicationDomain);
  self.set_securityDomain(securityDomain);
  // No parent is requested by default. The null is wrapped in a typed handle because the setter
  // takes a DisplayObjectContainer.
  self.set_requestedContentParent(pc::handleOf<api::glint_display::DisplayObjectContainer>(nullptr));
  self.set_imageDecodingPolicy(f.str("onDemand"_s));
  // The sandbox is read once, at construction. The resulting permission is an ordinary property
  // that a script can change later through its setter.
  String* sandbox = f.classOf<Security>().sandboxType();
  // The comparison is exact and case-sensitive: "application" gives false, while another text
  // gives true. A null sandbox type also gives true, and the null test has to come first because
  // utf8Text is applied to the string.
  self.set_allowCodeImport(!(sandbox && tq::utf8Text(sandbox) == "application"));
}
// A second name for allowCodeImport, with no storage of its own. A write through either name is
// seen through both.
bool LoaderContext_get_allowLoadBytesCodeExecution(pc::FrameOf<LoaderContext>&, NN<LoaderContext> self) {
  return self.allowCodeImport();
}
void LoaderContext_set_allowLoadBytesCodeExecution(pc::FrameOf<LoaderContext>&, NN<LoaderContext> self, bool value) {
  self.set_allowCodeImport(value);
}

void JPEGLoaderContext_ctor(pc::FrameOf<JPEGLoaderContext>& f, NN<JPEGLoaderContext> self, double deblockingFilter,
                            bool checkPolicyFile, pc::Value applicationDomain, SecurityDomain securityDomain) {
  // The base constructor runs first and fills in every LoaderContext property, allowCodeImport
  // included; only the filter strength is left to set here. The value is stored as given, without
  // a range check.
  f.superConstruct<LoaderContext>(self, checkPolicyFile, applicationDomain, securityDomain);
  self.set_deblockingFilter(deblockingFilter);
}

// No input method on this platform.
bool IME_static_get_isSupported(pc::Frame&, NN<IME::Class>) { return false; }
// The state reads as fixed values and the setters drop what they get, so setting enabled to true
// still reads back false, and conversionMode stays null. The action methods below likewise return
// without raising an error.
bool IME_static_get_enabled(pc::Frame&, NN<IME::Class>) { return false; }
void IME_static_set_enabled(pc::Frame&, NN<IME::Class>, bool) {}
String* IME_static_get_conversionMode(pc::Frame&, NN<IME::Class>) { return nullptr; }
void IME_static_set_conversionMode(pc::Frame&, NN<IME::Class>, String*) {}
void IME_static_setCompositionString(pc::Frame&, NN<IME::Class>, String*) {}
void IME_static_doConversion(pc::Frame&, NN<IME::Class>) {}
void IME_static_compositionSelectionChanged(pc::Frame&, NN<IME::Class>, int32_t, int32_t) {}
void IME_static_compositionAbandoned(pc::Frame&, NN<IME::Class>) {}

}  // namespace api::impl
