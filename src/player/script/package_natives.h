// The logic behind the API library's package-level natives, its definition
// lookup and the System and Security natives, over the toplevel and plain
// values (no API handles: the library's thin bodies call these). Errors
// come from the check layer (native_checks.h) or the builtin error classes.
//
// Not built yet (each answers as said until its work lands):
// - the jitter of getTimer (the core's timer jitter setting is not read:
//   readings are never spread);
// - getAliasName, sendToURL and navigateToURL past its checks: a
//   navigation that passes every check is queued as a player URL request
//   without the header and policy-file checks of the URL loading work;
// - the Security policy commands (allowDomain and allowInsecureDomain
//   check their arguments and stop), pageDomain (null), the sandbox bridge
//   copies;
// - System's clipboard, pause and resume, private memory, CPU usage and
//   memory pressure natives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vm/core/values/atom.h"

namespace tq {

class DomainEnv;
class Multiname;
class PlayerScriptCore;
class ScriptObject;
class String;
class Toplevel;

// --- clocks and trace ---------------------------------------------------------
// Milliseconds since the core was made, on the player clock (monotonic, or
// the virtual clock of a headless player): the 32-bit difference, signed.
int32_t playerUptimeMilliseconds(PlayerScriptCore* core);
int32_t getTimerNative(Toplevel* toplevel);
// One console line: the values' ToString joined by single spaces.
void traceNative(Toplevel* toplevel, ScriptObject* values);

// --- escapes -----------------------------------------------------------------------
// Letters and digits kept, every other byte as "%XX" (upper-case hex).
std::string escapeMultiByteBytes(std::string_view bytes);
// Runs of "%XX" decoded; a "%" whose first character is no hex digit drops
// both, one whose second is not drops all three; a "%" the end cuts short
// ends the text.
std::string unescapeMultiByteBytes(std::string_view bytes);
String* escapeMultiByteNative(Toplevel* toplevel, String* value);
String* unescapeMultiByteNative(Toplevel* toplevel, String* value);

// --- definition lookup ----------------------------------------------------------
// How deep "Vector.<" may nest in a looked-up name: beyond it the name is
// not found (2131), instead of recursing once per level.
inline constexpr int32_t kMaxVectorNesting = 64;
// The last "::" (else the last ".") splits the URI from the local name.
void parseQualifiedName(Toplevel* toplevel, String* name, Multiname* out);
// The global object of the script defining the name; ReferenceError 1008
// (ambiguous) or 1065 (unknown). Null for a null environment.
ScriptObject* findDefinition(Toplevel* toplevel, const Multiname& name, DomainEnv* env);
// ArgumentError 1507 for null; vector names applied to their element type;
// ReferenceError 2131 when nothing defines the name.
Atom getDefinitionInDomain(Toplevel* toplevel, DomainEnv* env, String* name);
// Never raises.
bool hasDefinitionInDomain(Toplevel* toplevel, DomainEnv* env, String* name);
// Null when no script code runs.
Atom getDefinitionByNameNative(Toplevel* toplevel, String* name);

// --- random bytes ----------------------------------------------------------------
// Null for 0; Error 2004 above 1024 (nothing allocated); a ByteArray of the
// length filled from the platform's secure random source.
Atom generateRandomBytesNative(Toplevel* toplevel, uint32_t length);

// --- navigation --------------------------------------------------------------------
// `request` is a URLRequest (its "url" is read); TypeError 2007 for null,
// SecurityError 2146 unless networking is "all", 2157 for "asfunction:".
void navigateToURLNative(Toplevel* toplevel, Atom request, String* window);

// --- tool hooks -----------------------------------------------------------------
// The player's redraw-region outline (its colour with the alpha byte
// forced to 0xFF, and whether it shows), kept on the core for the
// renderer's debugging outline.
void showRedrawRegionsNative(Toplevel* toplevel, bool on, uint32_t color);
// The authoring commands: IllegalOperationError 2013, always.
[[noreturn]] void authoringCommandNative(Toplevel* toplevel);
// False unless the code is the runtime's fixed constant; for it, whether
// script code is running.
bool watsonNative(Toplevel* toplevel, int32_t code);
inline constexpr int32_t kWatsonCode = 0x7471ACE5;

// --- System and Security -----------------------------------------------------------
bool systemUseCodePage(Toplevel* toplevel);
void systemSetUseCodePage(Toplevel* toplevel, bool on);
String* systemVmVersion(Toplevel* toplevel);
// The collector heap's pages in use, and committed but unused, in bytes.
double systemTotalMemoryNumber(Toplevel* toplevel);
double systemFreeMemory(Toplevel* toplevel);
// totalMemoryNumber as a uint; 0 from 4 GiB on.
uint32_t systemTotalMemory(Toplevel* toplevel);
// In a worker: asks its isolate to end. With GLINT_ENABLE_EXIT set: asks the
// runtime for its orderly shutdown with the code (the process ends with
// it, after the player's frame). Else SecurityError 2018.
void systemExit(Toplevel* toplevel, uint32_t code);
void systemGc(Toplevel* toplevel);
// The caller's sandbox name, null for a kind outside 0-5.
String* securitySandboxType(Toplevel* toplevel);
// SecurityError 3207 in application content, then ArgumentError 2001
// without arguments; allowDomain refuses texts with a NUL (2052).
// `domains` is the Array of the arguments.
void securityAllowDomain(Toplevel* toplevel, ScriptObject* domains, bool insecure);
bool securityExactSettings(Toplevel* toplevel);
// SecurityError 2054 once the value has been used.
void securitySetExactSettings(Toplevel* toplevel, bool value);

// --- Capabilities -------------------------------------------------------------------
// Each reads the member of the name (SecurityError 2000 without running
// code): true only for the boolean true; the text, else null; an integer
// or double, else 0.
bool capabilityBoolean(Toplevel* toplevel, const char* name);
String* capabilityText(Toplevel* toplevel, const char* name);
double capabilityNumber(Toplevel* toplevel, const char* name);
// A new Array of the text elements of "languages"; null when it is no list.
ScriptObject* capabilityLanguages(Toplevel* toplevel);
bool capabilityHasPrinting(Toplevel* toplevel);
String* capabilityTouchscreenType(Toplevel* toplevel);
// The user agent URL requests default to, with the first language.
std::string defaultUserAgent(Toplevel* toplevel);

}  // namespace tq
