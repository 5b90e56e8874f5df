// The logic behind the API library's package-level natives, its definition
// lookup and the System and Security natives, over the toplevel and plain
// values (no API handles: the library's thin bodies call these). Errors
// come from the check layer (native_checks.h) or the builtin error classes.
//
// Not built yet (each answers as said until its work lands):
// - policy-file grants for the permission check of a navigation or a send
//   with headers or an unsafe body (requestPermitted: the URL checks and
//   HTTP work fetches them): until then only privileged content and the
//   caller's own origin pass, and the loader does not send the header
//   text yet;
// - the policy files themselves: loadPolicyFile hands the URL to the
//   security host's policy file manager, which the URL checks and HTTP
//   work fills (until then nothing is fetched); pageDomain asks the core
//   for a hosting page, and no page hosts this player (null);
// - System's clipboard and memory pressure natives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vm/core/values/atom.h"

namespace tq {

class DomainEnv;
class Multiname;
class PlayerScriptCore;
class ScriptObject;
class SecurityContext;
class String;
class Toplevel;

// --- clocks and trace ---------------------------------------------------------
// Milliseconds since the toplevel was made (`toplevelCreationTime`), on the player
// clock (monotonic, or the virtual clock of a headless player): the 32-bit
// difference, signed.
int32_t playerUptimeMilliseconds(Toplevel* toplevel);
// With the core's timer jitter set, the reading is taken at a random point
// of a busy wait of that many microseconds.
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
// Under the use-code-page setting the decoded bytes are system code page
// text: each run of escapes on its own below movie version 10, the whole
// output from 10 on. The native passes the root movie's version.
String* unescapeMultiByteForVersion(Toplevel* toplevel, String* value, int32_t movieVersion);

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

// --- navigation and sends -------------------------------------------------------
// `request` is a URLRequest (its url, digest, requestHeaders, data, method
// and contentType are read). TypeError 2007 for null; SecurityError 2146
// unless networking is "all"; IOError 2042 for a digest; SecurityError
// 3769 for a header that is not simple; the sandbox violation (2193) when
// the caller's sandbox may not reach the URL; 2157 for "asfunction:";
// 2051 for a scripting URL (netbase/url's isScriptUrl) and 2137 for the
// windows "", "_self", "_parent" and "_top" unless the caller may script
// the page (here only trusted code: no hosting page exists); IOError 2026
// when the player refuses the request. The window defaults to "_blank"; data goes as the
// body of a POST, else into the query.
void navigateToURLNative(Toplevel* toplevel, Atom request, String* window);
// A link a user clicked in a text field: the checks of navigateToURL (no
// script error; the refusing error's id is answered, 0 when queued, 2026
// when the player refused it), the request from the field's movie.
uint32_t navigateFromLink(PlayerScriptCore* core, SecurityContext* requester, const std::string& url,
                          const std::string& target);
// The same reading and checks (without the networking mode, the window and
// the script-access rule); the request is queued with its response
// discarded.
void sendToURLNative(Toplevel* toplevel, Atom request);
// The permission check of a navigation or send that carries headers, a
// POST body of another content type than a form's or plain text, or a body
// that may pass for a file upload: the request is queued only when the
// caller is privileged (local-trusted, application or runtime content) or
// the URL is of the caller's own origin (scheme, host and port); else it
// is dropped with a console line and nothing is raised (the answer would
// have come later). A grant by another origin's policy file is not
// fetched yet, so such requests are refused.
bool requestPermitted(const SecurityContext* caller, const char* url);
// Accept, Accept-Language, Content-Language, and Content-Type of a form, a
// multipart form or plain text (parameters after ";" ignored); any case.
bool isSimpleRequestHeader(std::string_view name, std::string_view value);

// --- class aliases -----------------------------------------------------------------
// The alias registered for the value's type; for a class without one, its
// instances' alias; null for null, undefined and types without an alias.
String* getAliasNameNative(Toplevel* toplevel, Atom value);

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
// The script asks to stop in the debugger: a halt like a breakpoint's while
// a debugger is connected, nothing otherwise.
void enterDebuggerNative(Toplevel* toplevel);
// The trace levels of the core's debugger: a target below 2 is its console
// output level, any other its listener level; without a debugger the level
// reads 0 and a set does nothing (answers false).
int32_t traceLevelNative(Toplevel* toplevel, int32_t target);
bool setTraceLevelNative(Toplevel* toplevel, int32_t level, int32_t target);
// Whether the core has a debugger for the trace switch to act on.
bool traceDebuggerPresent(Toplevel* toplevel);
// The debugger's trace listener (a function, or the null word for none);
// null without a debugger, and a set does nothing then.
Atom traceListenerNative(Toplevel* toplevel);
void setTraceListenerNative(Toplevel* toplevel, Atom function);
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
// The process's private resident pages (/proc/self/smaps_rollup) times the
// page size.
double systemPrivateMemory(Toplevel* toplevel);
// The process CPU time, only when the root movie came from a host ending
// in the configuration's CPU usage host suffix (any case); with no suffix
// configured (the default) or any other host, 0.
bool cpuUsageHostAllowed(const char* host, const std::string& suffix);
double systemProcessCpuUsage(Toplevel* toplevel);
// With a debugger attached the player pauses or resumes; else nothing.
void systemPause(Toplevel* toplevel);
void systemResume(Toplevel* toplevel);
// In a worker: asks its isolate to end. With GLINT_ENABLE_EXIT set: asks the
// runtime for its orderly shutdown with the code (the process ends with
// it, after the player's frame). Else SecurityError 2018.
void systemExit(Toplevel* toplevel, uint32_t code);
void systemGc(Toplevel* toplevel);
// False in a worker's player (its System has no IME).
bool systemImeAvailable(Toplevel* toplevel);
// Nothing in a worker's player; TypeError 2007 for null, IllegalOperationError
// 2176 outside a user's action (unless privileged). The clipboard itself is
// written only through the desktop Clipboard: this platform's system
// clipboard operation does nothing.
void systemSetClipboard(Toplevel* toplevel, String* text);
// The imminence (NaN as 0.75) clamped to 0.25..1; the collector finishes
// its collection now when its progress is past it.
void systemPauseForGCIfCollectionImminent(Toplevel* toplevel, double imminence);
// A non-null XML node's document is torn down; anything else is ignored.
void systemDisposeXML(Toplevel* toplevel, ScriptObject* node);
// The process-wide string poisoning flag (a debugging aid nothing here
// acts on yet beyond keeping it).
void systemSetPoisonStrings(bool on);
bool systemPoisonStrings();
// Whether the core read a block carrying debug information.
bool systemContainsDebugInfo(Toplevel* toplevel);
// The caller's sandbox name, null for a kind outside 0-5.
String* securitySandboxType(Toplevel* toplevel);
// SecurityError 3207 in application content, then ArgumentError 2001
// without arguments; allowDomain refuses texts with a NUL (2052).
// `domains` is the Array of the arguments.
void securityAllowDomain(Toplevel* toplevel, ScriptObject* domains, bool insecure);
// TypeError 2007 for null; the caller's policy file command.
void securityLoadPolicyFile(Toplevel* toplevel, String* url);
// The hosting page's origin ("scheme://host/"); null without a page, when
// exactly one of the page and the caller is "https:", or without origin.
std::optional<std::string> pageDomainFor(const char* pageUrl, const char* callerUrl);
String* securityPageDomain(Toplevel* toplevel);
// The configuration's fixed value when it gives one, else the player's.
bool securityDisableScript2Loading(Toplevel* toplevel);
// SecurityError 2110 unless the caller may access the root movie's context
// and the root is script-3 content.
void securitySetDisableScript2Loading(Toplevel* toplevel, bool value);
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
