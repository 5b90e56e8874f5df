// Clipboard: format names mapped to the platform clipboard's typed
// operations, the access rules of the general clipboard, data handlers, and
// the two enumeration classes.
//
// Every write answers whether the platform stored anything: on this
// platform only "zoa:text" is carried, so a write of HTML, RTF, a URL, a
// bitmap, a file list or an application format (its reference and its
// serialized clone) answers false, and `formats` lists only what is held.
// The format table is fixed C++ (`kSystemFormats`), not script data.
#include "bodies/Clipboard.bodies.h"

#include <optional>
#include <string>
#include <string_view>

#include "Clipboard.native.h"
#include "api/glint/desktop/Clipboard.h"
#include "api/glint/desktop/FilePromiseWrapper.h"
#include "api/glint/desktop/IFilePromise.h"
#include "api/glint/events/ErrorEvent.h"
#include "api/glint/events/HTTPStatusEvent.h"
#include "api/glint/events/IEventDispatcher.h"
#include "api/glint/events/IOErrorEvent.h"
#include "api/glint/events/ProgressEvent.h"
#include "api/glint/events/SecurityErrorEvent.h"
#include "api/glint/desktop/JSClipboard.h"
#include "api/glint/desktop/NativeDragOptions.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/filesystem/File.h"
#include "api/library/display/bitmap_data_natives.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/core/values/atom.h"
#include "vm/core/pool/abc_names.h"

namespace api::impl {

using api::glint_desktop::Clipboard;
using api::glint_desktop::FilePromiseWrapper;
using api::glint_desktop::IFilePromise;
using api::glint_desktop::JSClipboard;
using api::glint_desktop::NativeDragOptions;
using api::glint_display::BitmapData;
namespace bc = tq::builtin_classes;

namespace {

// These two prefixes build the names under which an application format is filed. For a format
// "my.format" the original goes under "zoa:reference:my.format" and the clone under
// "zoa:serialization:my.format". putApplicationFormat writes with them and getData looks up with
// them, so both sides must keep using the same constants.
constexpr std::string_view kReferencePrefix = "zoa:reference:";
constexpr std::string_view kSerializationPrefix = "zoa:serialization:";
constexpr std::string_view kFilePromiseListFormat = "zoa:file promise list";

// The system formats the writers and readers know, in table order.
enum class SystemFormat { kText, kHtml, kRtf, kUrl, kFileList, kBitmap, kFilePromiseList, kNone };
// One row of the name table. The file promise list's name comes from the shared constant because
// setDataBody and Clipboard_setDataHandler also compare against it before they reach the table.
struct FormatRow {
  std::string_view name;
  SystemFormat format;
};
constexpr FormatRow kSystemFormats[] = {
    {"zoa:text", SystemFormat::kText},
    {"zoa:html", SystemFormat::kHtml},
    {"zoa:rtf", SystemFormat::kRtf},
    {"zoa:url", SystemFormat::kUrl},
    {"zoa:file list", SystemFormat::kFileList},
    {"zoa:bitmap", SystemFormat::kBitmap},
    {kFilePromiseListFormat, SystemFormat::kFilePromiseList},
};

// A linear search for an exact, case-sensitive name. kNone means only that the table lacks the
// name; callers pair it with isSystemFormatName to tell a reserved but unknown name from an
// application format.
SystemFormat systemFormatOf(std::string_view name) {
  for (const FormatRow& row : kSystemFormats)
    if (row.name == name) return row.format;
  return SystemFormat::kNone;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
// Tests the prefix alone, so it also accepts reserved names that have no row. For example
// "zoa:sound" passes here while systemFormatOf gives kNone, and setDataBody then answers false
// instead of storing it as an application format.
bool isSystemFormatName(std::string_view name) {
  return startsWith(name, "glint:") || startsWith(name, "zoa:");
}

// The cast is unchecked: it relies on the script object behind a Clipboard being made as a
// natives::ClipboardObject.
natives::ClipboardObject* clipboardObject(NN<Clipboard> c) {
  return static_cast<natives::ClipboardObject*>(c.p);
}
// The result is borrowed from the clipboard object, which takes its platform half through adopt.
// It can be null when the host supplied none, so callers test it before use.
tq::PlatformClipboard* platformOf(NN<Clipboard> c) {
  return clipboardObject(c)->platform();
}

// Null when the frame runs on a core that is not the player's. Callers allow for that: the two
// access checks then apply no rule, and the constructor asks for no host services.
tq::PlayerScriptCore* clipboardCore(pc::Frame& f) {
  return dynamic_cast<tq::PlayerScriptCore*>(f.core());
}

// A core that is not the player's counts as the main one, so the constructor and the
// generalClipboard getter work there too.
bool onMainPlayer(pc::Frame& f) {
  tq::PlayerScriptCore* core = clipboardCore(f);
  return !core || core->isPrimordial();
}

// A clipboard with no platform half (the host has none) is private in
// effect: it holds nothing, and nothing guards it.
bool isPrivate(NN<Clipboard> c) {
  tq::PlatformClipboard* p = platformOf(c);
  return !p || p->isPrivate();
}

// A null string becomes a default-constructed std::string, so callers can compare names without a
// null test. Where null must be told apart from text, they test the String pointer itself.
std::string textOf(String* s) {
  return s ? tq::utf8Text(s) : std::string();
}

// The pasteboard holds well-formed UTF-8 (the device's refuses anything
// else): a lone surrogate becomes U+FFFD.
std::string pasteboardText(String* s) {
  if (!s || s->is8Bit()) return textOf(s);
  std::string out;
  tq::appendStringUtf8(out, s);
  return out;
}

// Passing nullptr makes throwIfNull raise its null argument error for the named parameter. Control
// never comes back, which the unreachable marker tells the compiler, so callers may go on to use
// the pointer they have just tested.
[[noreturn]] void nullArgument(pc::Frame& f, const char* name) {
  tq::throwIfNull(f.toplevel(), nullptr, name);
  __builtin_unreachable();
}

// The general clipboard is read inside a "paste" event, or by application
// content; a private one always.
void readCheck(pc::Frame& f, NN<Clipboard> c) {
  // The conditions run from the cheapest to the last resort, and the first that holds ends the
  // check. Error 2179 is thrown only for a non-private clipboard on a player core, outside the
  // paste window and outside application content.
  if (isPrivate(c)) return;
  tq::PlayerScriptCore* core = clipboardCore(f);
  if (!core) return;
  if (core->player() && core->player()->pasteReadWindowOpen()) return;
  if (core->isApplicationContent()) return;
  f.toplevel()->throwError(tq::kSecurityErrorClassNumber, 2179);
}

// The general clipboard is written on user input, by privileged or
// application content, or while a data handler stores its result.
void writeCheck(pc::Frame& f, NN<Clipboard> c) {
  // The handlerStoringData flag is set by Clipboard_setDataHandler_fullHandler around its store.
  // It is what lets a delayed write through when the platform asks for the data outside user
  // input.
  if (isPrivate(c) || clipboardObject(c)->handlerStoringData()) return;
  tq::PlayerScriptCore* core = clipboardCore(f);
  if (!core) return;
  if (core->isUserInitiatedOrPrivileged() || core->isApplicationContent()) return;
  f.toplevel()->throwError(tq::kSecurityErrorClassNumber, 2191);
}

// Builds the error from a message given as text, where throwError takes a number. Slot 0 of argv
// is the receiver, and the count of 2 covers only what follows it: the message and an error id of
// 0.
[[noreturn]] void throwWithMessage(pc::Frame& f, uint32_t classIndex, String* message) {
  tq::Toplevel* top = f.toplevel();
  tq::ClassClosure* cls = top->builtinClass(classIndex);
  tq::Atom argv[3] = {tq::kNullObjectAtom, message->toAtom(), tq::atomFromInt32(0)};
  tq::throwAtom(f.core(), cls->construct(2, argv));
}

// The script half's own checks, before any native one.
void checkAccess(pc::Frame& f, NN<Clipboard> c, bool read, bool write) {
  tq::PlatformClipboard* p = platformOf(c);
  NN<Clipboard::Class> cls = f.classOf<Clipboard>();
  // The lifetime test comes first, so a clipboard whose platform half is no longer alive reports
  // that rather than a missing access right. Without a platform half none of the three tests
  // applies. The messages are read from the script class's own constants.
  if (p && !p->alive()) throwWithMessage(f, bc::kIllegalOperationError, LIFETIME_ERROR(cls));
  if (read && p && !p->canReadContents())
    throwWithMessage(f, tq::kSecurityErrorClassNumber, READ_ACCESS_ERROR(cls));
  if (write && p && !p->canWriteContents())
    throwWithMessage(f, tq::kSecurityErrorClassNumber, WRITE_ACCESS_ERROR(cls));
}

// A non-private clipboard answers false before its platform is asked, and so does one without a
// platform half.
bool supportsFilePromise(pc::Frame& f, NN<Clipboard> c) {
  if (!isPrivate(c)) return false;
  tq::PlatformClipboard* p = platformOf(c);
  return p && p->supportsFilePromise();
}

String* newString(pc::Frame& f, const std::string& utf8) {
  return f.core()->newStringUTF8(utf8.data(), int32_t(utf8.size()));
}

// The writer of a system format: the value coerced to the format's type
// (TypeError 1034 otherwise), the write check, the null check of the
// native's parameter, then the platform's write. True when it stored.
bool writeSystemFormat(pc::Frame& f, NN<Clipboard> c, SystemFormat format, pc::Value data) {
  // May be null. Each case below still coerces, checks access and checks for null before looking
  // at it, so script sees the same errors whether or not the host supplies a clipboard; only then
  // does the answer become false.
  tq::PlatformClipboard* p = platformOf(c);
  switch (format) {
    case SystemFormat::kText:
    case SystemFormat::kHtml:
    case SystemFormat::kUrl: {
      // Null and undefined are kept as a null pointer, so the check below reports them as a
      // missing argument. Other values are coerced to text, and the coercion comes before the
      // write check, so an error it raises is the one script sees.
      String* s = data.isNullOrUndefined() ? nullptr : f.coerceString(data);
      writeCheck(f, c);
      // The name goes into the null argument error and follows the parameter of the platform
      // operation, not the "data" that script passed to setData.
      const char* param = format == SystemFormat::kText   ? "string"
                          : format == SystemFormat::kHtml ? "html"
                                                          : "url";
      if (!s) nullArgument(f, param);
      if (!p) return false;
      const std::string text = pasteboardText(s);
      if (format == SystemFormat::kText) return p->putString(text);
      return format == SystemFormat::kHtml ? p->putHTML(text) : p->putURL(text);
    }
    case SystemFormat::kRtf: {
      // A value that is not of the required class fails in this coercion, ahead of the access
      // check; null passes it and is caught after that check.
      tq::ScriptObject* bytes = f.coerceObject(data, pc::ClassRef{nullptr, 57});
      writeCheck(f, c);
      if (!bytes) nullArgument(f, "rtf");
      return p && p->putRTF({});
    }
    case SystemFormat::kFileList: {
      tq::ScriptObject* list = f.coerceObject(data, pc::ClassRef{nullptr, bc::kArray});
      std::vector<std::string> paths;
      // The elements are walked before the write check and the null check. A list holding
      // something other than a File therefore raises the TypeError even when the write would be
      // refused, and a null list skips the walk and is reported afterwards.
      if (list) {
        // Every element a File; the natives see their native paths.
        const uint32_t n = f.toUint32(f.get(pc::Value::ofObject(list), "length"_n));
        for (uint32_t i : f.loop(n)) {
          pc::Value file = f.getIndex(pc::Value::ofObject(list), i);
          if (!f.is<api::glint_filesystem::File>(file))
            throwWithMessage(f, bc::kTypeError,
                             f.str("Data for file list format must be an array of Files"_s));
          paths.push_back(textOf(f.coerceString(f.get(file, "nativePath"_n))));
        }
      }
      writeCheck(f, c);
      if (!list) nullArgument(f, "osPaths");
      return p && p->putFileList(paths);
    }
    case SystemFormat::kBitmap: {
      BitmapData bitmap = f.coerce<BitmapData>(data);
      writeCheck(f, c);
      if (bitmap.isNull()) nullArgument(f, "bitmapData");
      // The bitmap's own validity check runs after the null check, because it needs the object,
      // and before the platform is tested, so it applies with or without a platform half.
      static_cast<api::BitmapDataObject*>(bitmap.p)->requireValid(false);
      return p && p->putBitmapData();
    }
    // Nothing is written for a file promise list even when supportsFilePromise let the name
    // through setDataBody; the answer is false.
    case SystemFormat::kFilePromiseList:
    case SystemFormat::kNone:
      break;
  }
  return false;
}

// The reader of a system format (the read check first); null when the
// platform holds nothing of it.
pc::Value readSystemFormat(pc::Frame& f, NN<Clipboard> c, SystemFormat format) {
  tq::PlatformClipboard* p = platformOf(c);
  if (format == SystemFormat::kFilePromiseList) {
    // A list of the promises' wrappers; none is ever held on this platform.
    if (isPrivate(c)) readCheck(f, c);
    // A fresh array for each call, so script that changes the one it got does not affect a later
    // read.
    return pc::Value::ofObject(f.construct<builtin::Array>().p);
  }
  readCheck(f, c);
  // Text differs from the other formats here: it is answered with a string even when there is no
  // platform half, while the others give null. The kText case below does the same when the
  // platform holds no text.
  if (!p) return format == SystemFormat::kText ? pc::Value::of(f.str(""_s)) : pc::Value::null();
  switch (format) {
    case SystemFormat::kText: {
      std::optional<std::string> text = p->getString();
      return pc::Value::of(text ? newString(f, *text) : f.str(""_s));
    }
    case SystemFormat::kHtml:
      if (std::optional<std::string> html = p->getHTML()) return pc::Value::of(newString(f, *html));
      return pc::Value::null();
    case SystemFormat::kUrl:
      if (std::optional<std::string> url = p->getURL()) return pc::Value::of(newString(f, *url));
      return pc::Value::null();
    // RTF, file lists and bitmaps end here. They have rows in the table so that their names are
    // recognized, but no reader asks the platform for them.
    default:
      return pc::Value::null();
  }
}

// An application format's original and clone: kept by platforms that hold
// objects and bytes; this one holds neither.
bool putApplicationFormat(pc::Frame& f, NN<Clipboard> c, String* format, pc::Value data,
                          bool serializable) {
  const std::string name = textOf(format);
  // Checked before the reference is put, and once more after serialization, so each of the two
  // writes to the platform has its own check directly ahead of it.
  writeCheck(f, c);
  tq::PlatformClipboard* p = platformOf(c);
  // Only the prefixed name goes to the platform. The result is kept because it is the whole answer
  // when no clone is wanted, and half of it otherwise.
  bool stored = p && p->putObjectReference(std::string(kReferencePrefix) + name);
  if (!serializable) return stored;
  // The clone is the object's serialized form, made even where it is not
  // kept, so a class that cannot be serialized fails here as anywhere.
  pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  f.call(bytes, "writeObject"_n, data);
  writeCheck(f, c);
  // The clone's write stands on the left of the || on purpose. With the operands swapped, a stored
  // reference would short-circuit the expression and the clone would never be offered. The answer
  // is true when either of the two was stored.
  return (p && p->putByteArray(std::string(kSerializationPrefix) + name, {})) || stored;
}

// No original is ever held (undefined), and no clone (null).
pc::Value readApplicationFormat(pc::Frame& f, NN<Clipboard> c, bool original) {
  // The check comes before the fixed answer, so asking for an application format on a guarded
  // clipboard raises the same error as asking for a system one.
  readCheck(f, c);
  return original ? pc::Value::undefined() : pc::Value::null();
}

// getData's lookup of one name: a system reader, else an original or a
// clone by prefix, else null.
pc::Value convertNativeFormat(pc::Frame& f, NN<Clipboard> c, const std::string& name) {
  // The table is tried before the prefixes, which matters because the prefixes themselves begin
  // with "zoa:". A bare application name such as "my.format" matches nothing here and gives null;
  // getData finds such a format only by calling again with the prefixed names.
  SystemFormat format = systemFormatOf(name);
  if (format != SystemFormat::kNone) {
    pc::Value v = readSystemFormat(f, c, format);
    return v.isUndefined() ? pc::Value::null() : v;
  }
  if (startsWith(name, kReferencePrefix)) return readApplicationFormat(f, c, true);
  if (startsWith(name, kSerializationPrefix)) return readApplicationFormat(f, c, false);
  return pc::Value::null();
}

// The body shared by setData and by the delayed store of a data handler, so a handler's result
// meets the same null, access and format rules as a direct write.
bool setDataBody(pc::Frame& f, NN<Clipboard> self, String* format, pc::Value data,
                 bool serializable) {
  if (!format || data.isNullOrUndefined()) {
    // From version 10 a null argument fails here, before the access check. Below that a null
    // format answers false, while null data goes on: for a system format such as "zoa:text" the
    // writer reports it itself, after its write check.
    if (clipboardObject(self)->movieVersion() >= 10) nullArgument(f, !format ? "format" : "data");
    if (!format) return false;
  }
  const std::string name = textOf(format);
  // Answered before checkAccess, so offering file promises where they are not supported gives
  // false and not an access error.
  if (name == kFilePromiseListFormat && !supportsFilePromise(f, self)) return false;
  checkAccess(f, self, false, true);
  if (isSystemFormatName(name)) {
    SystemFormat row = systemFormatOf(name);
    // The && keeps a reserved name without a row from reaching the writer: it answers false with
    // no coercion and no write check.
    return row != SystemFormat::kNone && writeSystemFormat(f, self, row, data);
  }
  return putApplicationFormat(f, self, format, data, serializable);
}

}  // namespace

// --- Clipboard ----------------------------------------------------------------------

void Clipboard_ctor(pc::FrameOf<Clipboard>& f, NN<Clipboard> self) {
  // Thrown before any native state is set up, so a clipboard refused here has neither a version
  // nor a platform half.
  if (!onMainPlayer(f)) f.toplevel()->throwError(bc::kIllegalOperationError, 3731);
  natives::ClipboardObject* native = clipboardObject(self);
  // The version of the code that makes it decides how null arguments
  // are answered (from 10 they are errors).
  tq::SecurityContext* context =
      clipboardCore(f) ? tq::currentSecurityContext(f.toplevel()) : nullptr;
  // Without a security context the version is 0, which selects the older handling where null
  // arguments are not rejected up front. The value is fixed at construction: code of another
  // version using this clipboard later does not change it.
  native->setMovieVersion(context ? context->version : 0);
  if (tq::PlayerScriptCore* core = clipboardCore(f))
    if (tq::HostServices* services = core->hostServices(f.toplevel()))
      native->adopt(services->createClipboard(native, true));
}

// Made on first request in the main player, as a private clipboard whose
// platform half is then swapped for the general pasteboard's.
Clipboard Clipboard_static_get_generalClipboard(pc::Frame& f, NN<Clipboard::Class> self) {
  // Outside the main player the answer is a null Clipboard and nothing is created. Testing first
  // also avoids the constructor, which would throw there.
  if (!onMainPlayer(f)) return Clipboard{};
  if (!_generalClipboard(self).isNull()) return _generalClipboard(self);
  // The constructor runs as for any other clipboard and adopts a private half. The adopt below
  // replaces it, and the object is stored in the class only afterwards, so script never gets it
  // from this getter in its private state.
  NN<Clipboard> made = f.construct<Clipboard>();
  natives::ClipboardObject* native = clipboardObject(made);
  std::unique_ptr<tq::HostProduct> general;
  if (tq::PlayerScriptCore* core = clipboardCore(f))
    if (tq::HostServices* services = core->hostServices(f.toplevel()))
      general = services->createClipboard(native, false);
  // When the host has no services, general is still null here and is adopted all the same. The
  // clipboard then has no platform half, and isPrivate treats it as private.
  native->adopt(std::move(general));
  set__generalClipboard(self, made);
  return _generalClipboard(self);
}

builtin::Array Clipboard_get_formats(pc::FrameOf<Clipboard>& f, NN<Clipboard> self) {
  // Built anew for each read, so changing the returned array does not touch the clipboard. Without
  // a platform half it stays without elements.
  NN<builtin::Array> out = f.construct<builtin::Array>();
  if (tq::PlatformClipboard* p = platformOf(self))
    for (const std::string& name : p->formats())
      f.call(pc::Value::ofObject(out.p), "push"_n, newString(f, name));
  return out;
}

bool Clipboard_get_supportsFilePromise(pc::FrameOf<Clipboard>& f, NN<Clipboard> self) {
  if (!isPrivate(self)) {
    f.classOf<Clipboard>().generalClipboard();
    return false;
  }
  return supportsFilePromise(f, self);
}

void Clipboard_clear(pc::FrameOf<Clipboard>& f, NN<Clipboard> self) {
  writeCheck(f, self);
  tq::PlatformClipboard* p = platformOf(self);
  if (p) p->clear();
}

void Clipboard_clearData(pc::FrameOf<Clipboard>& f, NN<Clipboard> self, String* format) {
  // Access is checked before the argument, so a write that is not allowed reports 2191 even when
  // the format is null.
  writeCheck(f, self);
  if (!format) nullArgument(f, "format");
  if (tq::PlatformClipboard* p = platformOf(self)) p->clearData(textOf(format));
}

bool Clipboard_setData(pc::FrameOf<Clipboard>& f, NN<Clipboard> self, String* format,
                       pc::Value data, bool serializable) {
  return setDataBody(f, self, format, data, serializable);
}

bool Clipboard_setDataHandler(pc::FrameOf<Clipboard>& f, NN<Clipboard> self, String* format,
                              pc::ObjectHandle handler, bool serializable) {
  // As in setDataBody, code from version 10 on gets null argument errors before anything else.
  // Older code passes this point and meets the same tests further down, after the write check.
  if (clipboardObject(self)->movieVersion() >= 10) {
    if (!format) nullArgument(f, "format");
    if (handler.isNull()) nullArgument(f, "handler");
  }
  const std::string name = textOf(format);
  if (name == kFilePromiseListFormat && !supportsFilePromise(f, self)) return false;
  checkAccess(f, self, false, true);
  // The activation carries the call's arguments to fullHandler, which runs later, when the
  // platform wants the data. It plays the part of the captured variables of a script closure, so
  // each call gets an activation of its own.
  auto act = f.newActivation<Clipboard_setDataHandler_Act>();
  act.set_hFormat(format);
  act.set_hHandler(handler);
  act.set_hSerializable(serializable);
  act.set_hClipboard(self);
  pc::Value full = f.newClosure(kFn_Clipboard_setDataHandler_fullHandler, act);
  natives::ClipboardObject* native = clipboardObject(self);
  if (isSystemFormatName(name)) {
    if (systemFormatOf(name) == SystemFormat::kNone) return false;
    writeCheck(f, self);
    if (!format) nullArgument(f, "format");
    if (handler.isNull()) nullArgument(f, "handler");
    // What is registered is the wrapping closure, not script's handler, so that the handler's
    // result also gets stored. The answer is whatever the native object says about keeping it.
    return native->setHandler(format, f.derefObject(full));
  }
  // An application format's handler would supply its original and clone;
  // this platform keeps handlers for text only.
  writeCheck(f, self);
  if (!format) nullArgument(f, "format");
  if (handler.isNull()) nullArgument(f, "handler");
  return false;
}

// The platform asks for the data: the handler's result is stored as if
// written by setData, through the write check whatever the context. The
// flag is cleared however the store ends, so a throwing store cannot leave
// the general clipboard writable.
void Clipboard_setDataHandler_fullHandler(pc::Frame& f, pc::Value) {
  auto scope = f.closureScope<Clipboard_setDataHandler_Act>();
  NN<Clipboard> self = f.deref(scope.hClipboard());
  // The handler runs before the storing flag is raised. Clipboard writes it makes itself therefore
  // go through the ordinary write check, and only the store of its result is exempt.
  pc::Value result = f.callValue(scope.hHandler(), pc::Value::null());
  natives::ClipboardObject* native = clipboardObject(self);
  native->setHandlerStoringData(true);
  // The flag exempts the store from writeCheck only: setDataBody still runs checkAccess and its
  // null rules, so a handler that returns null raises an error for code of version 10 or later.
  f.tryFinally([&] { setDataBody(f, self, scope.hFormat(), result, scope.hSerializable()); },
               [&] { native->setHandlerStoringData(false); });
}

pc::Value Clipboard_getData(pc::FrameOf<Clipboard>& f, NN<Clipboard> self, String* format,
                            String* transferMode) {
  checkAccess(f, self, true, false);
  const std::string name = textOf(format);
  pc::Value result = convertNativeFormat(f, self, name);
  // A truthy result ends the call, so transferMode is neither used nor validated when the plain
  // name already gave data. Otherwise the prefixed names are tried. For "my.format" the first
  // lookup gives null, and "originalPreferred" then asks for "zoa:reference:my.format" and, if
  // that gives nothing, "zoa:serialization:my.format".
  if (f.toBoolean(result)) return result;
  // A null mode is turned into the text "null", which matches no branch below and so ends in the
  // illegal value error.
  const std::string mode = transferMode ? textOf(transferMode) : std::string("null");
  const std::string original = std::string(kReferencePrefix) + name,
                    clone = std::string(kSerializationPrefix) + name;
  if (mode == "originalPreferred") {
    result = convertNativeFormat(f, self, original);
    if (result.isNullOrUndefined()) result = convertNativeFormat(f, self, clone);
  } else if (mode == "originalOnly") {
    // In the two "Only" modes the lookup's answer is returned as it stands: undefined for a
    // missing original, null for a missing clone.
    result = convertNativeFormat(f, self, original);
  } else if (mode == "clonePreferred") {
    result = convertNativeFormat(f, self, clone);
    if (result.isNullOrUndefined()) result = convertNativeFormat(f, self, original);
  } else if (mode == "cloneOnly") {
    result = convertNativeFormat(f, self, clone);
  } else {
    String* message = f.concat(f.str("Illegal value for transferMode: "_s),
                               f.toString(pc::Value::of(transferMode)));
    f.throwValue(pc::Value::ofObject(f.construct<builtin::Error>(message, 0).p));
  }
  return result;
}

bool Clipboard_hasFormat(pc::FrameOf<Clipboard>& f, NN<Clipboard> self, String* format) {
  // Neither reading nor writing is requested, so only the lifetime test applies. It comes before
  // the null test, so a clipboard that is no longer alive raises its error even for a null format.
  checkAccess(f, self, false, false);
  if (!format) return false;
  const std::string name = textOf(format);
  // Compares against the names the platform reports as held, exactly and with case. The prefixes
  // are not added here.
  if (tq::PlatformClipboard* p = platformOf(self))
    for (const std::string& held : p->formats())
      if (held == name) return true;
  return false;
}

// --- JSClipboard --------------------------------------------------------------------

namespace {

// The MIME names of the formats HTML content knows; other names stand for
// themselves.
constexpr struct {
  std::string_view mime, format;
} kMimeFormats[] = {{"text/plain", "zoa:text"},
                    {"text/html", "zoa:html"},
                    {"text/uri-list", "zoa:url"},
                    {"image/x-vnd.kelvo.zoa.bitmap", "zoa:bitmap"},
                    {"application/x-vnd.kelvo.zoa.file-list", "zoa:file list"}};

// Index = bit set: 1 copy, 2 move, 4 link.
constexpr std::string_view kDropEffectNames[] = {"none", "copy",     "move",     "copyMove",
                                                 "link", "copyLink", "linkMove", "all"};

// Maps for example "text/html" to "zoa:html". A type that is not in the table, null included,
// comes back as the same String, which lets script use format names directly.
String* formatOfType(pc::Frame& f, String* type) {
  const std::string name = textOf(type);
  for (const auto& m : kMimeFormats)
    if (m.mime == name) return newString(f, std::string(m.format));
  return type;
}

// The wrapped Clipboard as a plain value, for calls by name. Going through its script methods
// means that its own access and null rules apply to JSClipboard too.
pc::Value wrapped(NN<JSClipboard> self) {
  return pc::Value::ofObject(_clipboard(self).p);
}

[[noreturn]] void wrongData(pc::Frame& f, String* type, pc::StrLit what) {
  throwWithMessage(f, bc::kTypeError, f.concat(f.concat(f.str("Data for "_s), type), f.str(what)));
}

}  // namespace

void JSClipboard_ctor(pc::FrameOf<JSClipboard>& f, NN<JSClipboard> self, bool writable,
                      bool forDragging, Clipboard clipboard, NativeDragOptions dragOptions) {
  f.superConstruct<JSClipboard::Base>(self);
  set__writable(self, writable);
  set__forDragging(self, forDragging);
  // A wrapper made without a clipboard gets a new one, which is private, so the other methods can
  // count on having one to call.
  set__clipboard(self, clipboard.isNull() ? Clipboard(f.construct<Clipboard>()) : clipboard);
  // Drag options and the drop action are set only for dragging. Otherwise _dragOptions keeps its
  // initial value, which is why the effectAllowed getter tests it for null.
  if (!forDragging) return;
  set__dragOptions(self, dragOptions.isNull() ? NativeDragOptions(f.construct<NativeDragOptions>())
                                              : dragOptions);
  set__dropAction(self, f.str("none"_s));
}

void JSClipboard_set_dragOptions(pc::FrameOf<JSClipboard>& f, NN<JSClipboard> self,
                                 NativeDragOptions value) {
  set__dragOptions(self, value);
}

// Only the drop actions' own names ("copy", "move", "link", "none").
void JSClipboard_set_dropEffect(pc::FrameOf<JSClipboard>& f, NN<JSClipboard> self, String* value) {
  // Ignored without an error when the object is not for dragging or the value is null; an unknown
  // name likewise leaves the current action as it was.
  if (!_forDragging(self) || !value) return;
  const std::string name = textOf(value);
  if (name == "copy" || name == "move" || name == "link" || name == "none")
    set__dropAction(self, value);
}

String* JSClipboard_get_effectAllowed(pc::FrameOf<JSClipboard>& f, NN<JSClipboard> self) {
  NativeDragOptions options = _dragOptions(self);
  if (options.isNull()) return f.str("all"_s);
  NN<NativeDragOptions> o = f.deref(options);
  // The three permissions form the index into kDropEffectNames. Copy and link allowed without move
  // gives 1 + 4 = 5, which is "copyLink"; none allowed gives 0, "none", and all three give 7,
  // "all".
  const int i = (o.allowCopy() ? 1 : 0) + (o.allowMove() ? 2 : 0) + (o.allowLink() ? 4 : 0);
  return newString(f, std::string(kDropEffectNames[i]));
}

void JSClipboard_set_effectAllowed(pc::FrameOf<JSClipboard>& f, NN<JSClipboard> self,
                                   String* value) {
  if (!_forDragging(self)) return;
  const std::string name = textOf(value);
  // The reverse of the getter: the index of the matching name is split into its bits. "copyMove"
  // is found at 3, so copy (1) and move (2) are allowed and link (4) is not. A null or unknown
  // name matches no entry and changes nothing. The bound of 8 is the table's length.
  for (int i = 0; i < 8; ++i) {
    if (!value || kDropEffectNames[i] != name) continue;
    NN<NativeDragOptions> o = f.deref(_dragOptions(self));
    o.set_allowCopy((i & 1) != 0);
    o.set_allowMove((i & 2) != 0);
    o.set_allowLink((i & 4) != 0);
    return;
  }
}

void JSClipboard_set_propagationStopped(pc::FrameOf<JSClipboard>& f, NN<JSClipboard> self,
                                        bool value) {
  set__propagationStopped(self, value);
}

builtin::Array JSClipboard_get_types(pc::FrameOf<JSClipboard>& f, NN<JSClipboard> self) {
  NN<builtin::Array> out = f.construct<builtin::Array>();
  pc::Value formats = f.get(wrapped(self), "formats"_n);
  const uint32_t n = f.toUint32(f.get(formats, "length"_n));
  for (uint32_t i : f.loop(n)) {
    String* format = f.coerceString(f.getIndex(formats, i));
    String* type = format;
    const std::string name = textOf(format);
    // The reverse of formatOfType: "zoa:text" is listed as "text/plain". A format without a MIME
    // name, such as "zoa:rtf", is listed under its own name.
    for (const auto& m : kMimeFormats)
      if (m.format == name) type = newString(f, std::string(m.mime));
    f.call(pc::Value::ofObject(out.p), "push"_n, type);
  }
  return out;
}

pc::Value JSClipboard_getData(pc::FrameOf<JSClipboard>& f, NN<JSClipboard> self, String* type) {
  // The mode is fixed, so of an application format's two halves the original is tried before the
  // clone.
  return f.call(wrapped(self), "getData"_n, formatOfType(f, type), f.str("originalPreferred"_s));
}

bool JSClipboard_setData(pc::FrameOf<JSClipboard>& f, NN<JSClipboard> self, String* type,
                         pc::Value data) {
  // A read-only object answers false before the data is examined, so wrongly typed data raises no
  // error in that case.
  if (!_writable(self)) return false;
  const std::string name = textOf(type);
  // Every store asks for a serialized clone as well (the true). It matters only for application
  // formats, since the system writers do not take that argument.
  auto store = [&](String* format, pc::Value value) {
    return f.toBoolean(f.call(wrapped(self), "setData"_n, format, value, true));
  };
  if (name == "text/plain" || name == "text/html") {
    // The type is tested, not coerced: a number given as "text/plain" raises a TypeError here,
    // whereas Clipboard's own setData would turn it into text.
    if (!data.isString()) wrongData(f, type, " must be of type String"_s);
    return store(formatOfType(f, type), data);
  }
  if (name == "text/uri-list") {
    if (!data.isString()) wrongData(f, type, " must be of type String"_s);
    builtin::Array uris = f.classOf<JSClipboard>().urisFromURIList(f.coerceString(data));
    pc::Value list = pc::Value::ofObject(uris.p);
    // The clipboard's URL format holds one address, so a list of two is refused with false. A
    // comment line followed by one address counts as one, because urisFromURIList has already
    // dropped the comment; a comment alone leaves none and is refused too.
    if (f.toUint32(f.get(list, "length"_n)) != 1) return false;
    return store(f.str("zoa:url"_s), f.getIndex(list, 0));
  }
  if (name == "image/x-vnd.kelvo.zoa.bitmap") {
    if (!f.is<BitmapData>(data)) wrongData(f, type, " must be of type glint.display.BitmapData"_s);
    return store(f.str("zoa:bitmap"_s), data);
  }
  if (name == "application/x-vnd.kelvo.zoa.file-list") {
    pc::Value list = data;
    // A real Array is passed on as it is. Other objects are accepted when they have a length of
    // their own, and are copied because the file list writer coerces its data to Array.
    if (!f.is<builtin::Array>(data)) {
      // An array-like object is copied (null fails here with 1009).
      if (!f.toBoolean(f.call(data, "hasOwnProperty"_n, f.str("length"_s))))
        wrongData(f, type, " must be an array containing objects of type glint.filesystem.File"_s);
      NN<builtin::Array> copy = f.construct<builtin::Array>();
      const uint32_t n = f.toUint32(f.get(data, "length"_n));
      for (uint32_t i : f.loop(n))
        f.call(pc::Value::ofObject(copy.p), "push"_n, f.getIndex(data, i));
      list = pc::Value::ofObject(copy.p);
    }
    const uint32_t n = f.toUint32(f.get(list, "length"_n));
    // All elements are tested before anything is stored, so a wrong one raises the TypeError that
    // names the MIME type rather than the one from the file list writer.
    for (uint32_t i : f.loop(n))
      if (!f.is<api::glint_filesystem::File>(f.getIndex(list, i)))
        wrongData(f, type, " must be an array containing objects of type glint.filesystem.File"_s);
    return store(f.str("zoa:file list"_s), list);
  }
  // Types without a rule of their own go on under the name given, with no type test here. Names
  // such as "zoa:rtf" reach the system writer this way, and others become application formats.
  return store(type, data);
}

void JSClipboard_clearData(pc::FrameOf<JSClipboard>& f, NN<JSClipboard> self, String* type) {
  // A read-only object ignores the call, unlike Clipboard's own clearData, which raises an error
  // when it refuses.
  if (!_writable(self)) return;
  f.call(wrapped(self), "clearData"_n, formatOfType(f, type));
}

void JSClipboard_clearAllData(pc::FrameOf<JSClipboard>& f, NN<JSClipboard> self) {
  f.call(wrapped(self), "clear"_n);
}

// Lines of LF or CRLF between word boundaries; a first line that is a
// comment ("#...") is dropped.
builtin::Array JSClipboard_static_urisFromURIList(pc::Frame& f, NN<JSClipboard::Class> self,
                                                  String* uriList) {
  pc::Value regExp = f.getDefinition("RegExp"_n);
  // A line break splits only where a word character stands on each side of it. "#note\none" gives
  // "#note" and "one", and the test below then removes the first. A break at the very end of the
  // text does not split and stays part of the last line.
  pc::Value lines =
      f.call(pc::Value::of(uriList), "split"_n, f.construct(regExp, f.str("\\b\\r?\\n\\b"_s)));
  // The length is tested first so that element 0 exists. Only the first line is examined; a later
  // line that starts with "#" stays in the list.
  if (f.toUint32(f.get(lines, "length"_n)) > 0 &&
      f.toBoolean(f.call(f.construct(regExp, f.str("^#"_s)), "test"_n, f.getIndex(lines, 0))))
    f.call(lines, "shift"_n);
  return f.coerce<builtin::Array>(lines);
}

// --- FilePromiseWrapper ---------------------------------------------------------------

namespace {

NN<IFilePromise> promiseOf(pc::Frame& f, NN<FilePromiseWrapper> self) { return f.deref(_filePromise(self)); }

// The data source's events the wrapper forwards, in the order it listens.
struct SourceEvent {
  // The type is the event name to listen for; the number selects which of the wrapper's handler
  // methods receives it.
  pc::StrLit type;
  int handler;  // 0 event, 1 progress, 2 I/O error, 3 security error, 4 HTTP status
};

// Registering and unregistering both walk this one list, so what is added on open is what is
// removed on close. An event type added here is covered on both sides.
template <class Each>
void forEachSourceEvent(pc::Frame& f, NN<FilePromiseWrapper> self, Each each) {
  const SourceEvent events[] = {{"open"_s, 0},     {"close"_s, 0},         {"complete"_s, 0},
                                {"progress"_s, 1}, {"socketData"_s, 1},    {"ioError"_s, 2},
                                {"securityError"_s, 3}, {"httpStatus"_s, 4}, {"httpResponseStatus"_s, 4}};
  const pc::Value me = pc::Value::ofObject(self.p);
  for (const SourceEvent& e : events) {
    // Handlers are read from the wrapper as script properties, which gives function objects bound
    // to it that an event dispatcher can call. The last branch takes any remaining number, so a
    // new kind needs its own test ahead of it.
    pc::Value handler = e.handler == 0   ? f.get(me, "onDataSourceEvent"_n)
                        : e.handler == 1 ? f.get(me, "onDataSourceProgress"_n)
                        : e.handler == 2 ? f.get(me, "onDataSourceIOError"_n)
                        : e.handler == 3 ? f.get(me, "onDataSourceSecurityError"_n)
                                         : f.get(me, "onHTTPStatus"_n);
    each(f.str(e.type), pc::ObjectHandle{handler.object()});
  }
}

// A Number to int as script converts it (fractions dropped, out of range
// wrapped).
int32_t toInt(pc::Frame& f, double v) { return tq::doubleToInt32(v); }

}  // namespace

void FilePromiseWrapper_ctor(pc::FrameOf<FilePromiseWrapper>& f, NN<FilePromiseWrapper> self, IFilePromise promise) {
  // Stored before anything else, because the methods passed on below all work through the promise.
  set__filePromise(self, promise);
  const pc::Value me = pc::Value::ofObject(self.p);
  FilePromiseWrapper_nativeInitMethodClosures(f, self, pc::ObjectHandle{f.get(me, "open"_n).object()},
                                pc::ObjectHandle{f.get(me, "close"_n).object()},
                                pc::ObjectHandle{f.get(me, "reportError"_n).object()},
                                pc::ObjectHandle{f.get(me, "relativePath"_n).object()},
                                pc::ObjectHandle{f.get(me, "isAsync"_n).object()});
}

pc::ObjectHandle FilePromiseWrapper_open(pc::FrameOf<FilePromiseWrapper>& f, NN<FilePromiseWrapper> self) {
  // The source is kept before the listeners are attached, because close needs it later to detach
  // them. If attaching throws, the source is therefore already recorded.
  set__dataSource(self, promiseOf(f, self).open());
  // An asynchronous source tells by events; one that is no dispatcher is
  // the cast's TypeError, after the promise opened it.
  if (promiseOf(f, self).isAsync())
    self.registerEventHandlers(f.coerce<api::glint_events::IEventDispatcher>(pc::Value::ofObject(_dataSource(self).p)));
  return _dataSource(self);
}

void FilePromiseWrapper_close(pc::FrameOf<FilePromiseWrapper>& f, NN<FilePromiseWrapper> self) {
  if (promiseOf(f, self).isAsync()) {
    pc::Value source = pc::Value::ofObject(_dataSource(self).p);
    // The source is tested here rather than simply cast as in open. One that is no dispatcher
    // becomes a null dispatcher, which unregisterEventHandlers ignores, so the promise below is
    // still closed instead of the call ending in a TypeError.
    self.unregisterEventHandlers(f.is<api::glint_events::IEventDispatcher>(source)
                                     ? f.coerce<api::glint_events::IEventDispatcher>(source)
                                     : api::glint_events::IEventDispatcher{});
  }
  // Comes after the listeners are removed, so events the source sends while the promise closes it
  // no longer reach this wrapper.
  promiseOf(f, self).close();
}

void FilePromiseWrapper_reportError(pc::FrameOf<FilePromiseWrapper>& f, NN<FilePromiseWrapper> self,
                                    api::glint_events::ErrorEvent e) {
  promiseOf(f, self).reportError(e);
}

String* FilePromiseWrapper_relativePath(pc::FrameOf<FilePromiseWrapper>& f, NN<FilePromiseWrapper> self) {
  return promiseOf(f, self).relativePath();
}

bool FilePromiseWrapper_isAsync(pc::FrameOf<FilePromiseWrapper>& f, NN<FilePromiseWrapper> self) {
  return promiseOf(f, self).isAsync();
}

void FilePromiseWrapper_registerEventHandlers(pc::FrameOf<FilePromiseWrapper>& f, NN<FilePromiseWrapper> self,
                                              api::glint_events::IEventDispatcher dispatcher) {
  if (dispatcher.isNull()) return;
  NN<api::glint_events::IEventDispatcher> target = f.deref(dispatcher);
  forEachSourceEvent(f, self, [&](String* type, pc::ObjectHandle handler) {
    // Listens with no capture, priority 0 and a strong reference. The removal must name the same
    // capture value, false, because listeners are matched by type, function and capture phase.
    target.addEventListener(type, handler, false, 0, false);
  });
}

void FilePromiseWrapper_unregisterEventHandlers(pc::FrameOf<FilePromiseWrapper>& f, NN<FilePromiseWrapper> self,
                                                api::glint_events::IEventDispatcher dispatcher) {
  if (dispatcher.isNull()) return;
  NN<api::glint_events::IEventDispatcher> target = f.deref(dispatcher);
  forEachSourceEvent(f, self,
                     [&](String* type, pc::ObjectHandle handler) { target.removeEventListener(type, handler, false); });
}

void FilePromiseWrapper_onDataSourceEvent(pc::FrameOf<FilePromiseWrapper>& f, NN<FilePromiseWrapper> self,
                                          api::glint_events::Event e) {
  // Shared by the open, close and complete events, so the type is passed along as the one thing
  // that tells them apart.
  FilePromiseWrapper_nativeOnDataSourceEvent(f, self, f.deref(e).type());
}

void FilePromiseWrapper_onDataSourceProgress(pc::FrameOf<FilePromiseWrapper>& f, NN<FilePromiseWrapper> self,
                                             api::glint_events::ProgressEvent e) {
  NN<api::glint_events::ProgressEvent> event = f.deref(e);
  // Event counts are Numbers while the native side takes 32-bit integers. A total of 2147483648
  // arrives there as -2147483648, because values out of range wrap.
  FilePromiseWrapper_nativeOnDataSourceProgress(f, self, toInt(f, event.bytesLoaded()), toInt(f, event.bytesTotal()));
}

void FilePromiseWrapper_onDataSourceIOError(pc::FrameOf<FilePromiseWrapper>& f, NN<FilePromiseWrapper> self,
                                            api::glint_events::IOErrorEvent e) {
  NN<api::glint_events::IOErrorEvent> event = f.deref(e);
  // Text and id are taken out for the native side, and the event itself goes along as an
  // ErrorEvent, the type that reportError also takes.
  FilePromiseWrapper_nativeOnDataSourceIOError(f, self, event.text(), event.errorID(), event);
}

void FilePromiseWrapper_onDataSourceSecurityError(pc::FrameOf<FilePromiseWrapper>& f, NN<FilePromiseWrapper> self,
                                                  api::glint_events::SecurityErrorEvent e) {
  NN<api::glint_events::SecurityErrorEvent> event = f.deref(e);
  FilePromiseWrapper_nativeOnDataSourceSecurityError(f, self, event.text(), event.errorID(), event);
}

void FilePromiseWrapper_onHTTPStatus(pc::FrameOf<FilePromiseWrapper>& f, NN<FilePromiseWrapper> self,
                                     api::glint_events::HTTPStatusEvent e) {
  NN<api::glint_events::HTTPStatusEvent> event = f.deref(e);
  FilePromiseWrapper_nativeOnHTTPStatus(f, self, event.status(), event);
}

// No clipboard or drag here takes file promises: the native side keeps
// nothing and is told nothing.
void FilePromiseWrapper_nativeInitMethodClosures(pc::FrameOf<FilePromiseWrapper>& f, NN<FilePromiseWrapper> self,
                                                 pc::ObjectHandle open, pc::ObjectHandle close,
                                                 pc::ObjectHandle reportError, pc::ObjectHandle relativePath,
                                                 pc::ObjectHandle isAsync) {}
void FilePromiseWrapper_nativeOnDataSourceEvent(pc::FrameOf<FilePromiseWrapper>& f, NN<FilePromiseWrapper> self,
                                                String* type) {}
void FilePromiseWrapper_nativeOnDataSourceProgress(pc::FrameOf<FilePromiseWrapper>& f, NN<FilePromiseWrapper> self,
                                                   int32_t bytesLoaded, int32_t bytesTotal) {}
void FilePromiseWrapper_nativeOnDataSourceIOError(pc::FrameOf<FilePromiseWrapper>& f, NN<FilePromiseWrapper> self,
                                                  String* text, int32_t errorID, api::glint_events::ErrorEvent event) {}
void FilePromiseWrapper_nativeOnDataSourceSecurityError(pc::FrameOf<FilePromiseWrapper>& f,
                                                        NN<FilePromiseWrapper> self, String* text, int32_t errorID,
                                                        api::glint_events::ErrorEvent event) {}
void FilePromiseWrapper_nativeOnHTTPStatus(pc::FrameOf<FilePromiseWrapper>& f, NN<FilePromiseWrapper> self,
                                           int32_t status, api::glint_events::Event event) {}

}  // namespace api::impl
