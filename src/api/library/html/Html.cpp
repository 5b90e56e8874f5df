// The HTML classes' precompiled bodies: the engine-less HTMLLoader (every
// member its fixed default), HTMLHost's window behaviours, the script
// bridge's package tree and enumeration helper.
#include <algorithm>
#include <string>

#include "bodies/Html.bodies.h"
#include "api/glint/display/NativeWindow.h"
#include "api/glint/display/NativeWindowInitOptions.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/html/HTMLHistoryItem.h"
#include "api/glint/html/HTMLHost.h"
#include "api/glint/html/HTMLLoader.h"
#include "api/glint/html/HTMLPopupWindow.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/NativeWindowBoundsEvent.h"
#include "api/glint/geom/Point.h"
#include "api/glint/html/HTMLWindowCreateOptions.h"
#include "api/glint/html/script/Package.h"
#include "api/glint/html/script/PropertyEnumHelper.h"
#include "api/glint/system/ApplicationDomain.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"

namespace api::impl {

using api::glint_display::NativeWindow;
using api::glint_display::NativeWindowInitOptions;
using api::glint_geom::Rectangle;
using api::glint_html::HTMLHistoryItem;
using api::glint_html::HTMLHost;
using api::glint_html::HTMLLoader;
using api::glint_html::HTMLPopupWindow;
using api::glint_events::Event;
using api::glint_html::HTMLWindowCreateOptions;
using api::glint_html_script::Package;
using api::glint_html_script::PropertyEnumHelper;

// --- HTMLLoader: no HTML engine on this platform ----------------------------------------

bool HTMLLoader_static_get_isSupported(pc::Frame&, NN<HTMLLoader::Class>) { return false; }
// The arguments are ignored and the handle comes back empty, so a caller such as
// HTMLHost_createWindow passes on a loader whose p is null.
HTMLLoader HTMLLoader_static_createRootWindow(pc::Frame&, NN<HTMLLoader::Class>, bool, NativeWindowInitOptions, bool,
                                              Rectangle) {
  return HTMLLoader{};
}
int32_t HTMLLoader_static_get_qpvCapability(pc::Frame&, NN<HTMLLoader::Class>) { return 3221; }
int32_t HTMLLoader_static_get_pdfCapability(pc::Frame&, NN<HTMLLoader::Class>) { return 3201; }
// Getters and setters share no storage: after set_width(200) this still returns 0.0. The same
// holds for the other property pairs of this class.
double HTMLLoader_get_width(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return 0.0; }
void HTMLLoader_set_width(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, double) {}
double HTMLLoader_get_height(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return 0.0; }
void HTMLLoader_set_height(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, double) {}
double HTMLLoader_get_contentWidth(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return 0.0; }
double HTMLLoader_get_contentHeight(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return 0.0; }
double HTMLLoader_get_scrollH(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return 0.0; }
void HTMLLoader_set_scrollH(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, double) {}
double HTMLLoader_get_scrollV(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return 0.0; }
void HTMLLoader_set_scrollV(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, double) {}
double HTMLLoader_get_idleTimeout(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return 0.0; }
void HTMLLoader_set_idleTimeout(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, double) {}
uint32_t HTMLLoader_get_historyLength(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return 0u; }
uint32_t HTMLLoader_get_historyPosition(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return 0u; }
void HTMLLoader_set_historyPosition(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, uint32_t) {}
bool HTMLLoader_get_loaded(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return false; }
bool HTMLLoader_get_hasFocusableContent(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return false; }
bool HTMLLoader_get_navigateInSystemBrowser(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return false; }
void HTMLLoader_set_navigateInSystemBrowser(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, bool) {}
bool HTMLLoader_get_paintsDefaultBackground(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return false; }
void HTMLLoader_set_paintsDefaultBackground(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, bool) {}
bool HTMLLoader_get_placeLoadStringContentInApplicationSandbox(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return false; }
void HTMLLoader_set_placeLoadStringContentInApplicationSandbox(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, bool) {}
bool HTMLLoader_get_authenticate(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return false; }
void HTMLLoader_set_authenticate(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, bool) {}
bool HTMLLoader_get_cacheResponse(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return false; }
void HTMLLoader_set_cacheResponse(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, bool) {}
bool HTMLLoader_get_useCache(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return false; }
void HTMLLoader_set_useCache(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, bool) {}
bool HTMLLoader_get_manageCookies(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return false; }
void HTMLLoader_set_manageCookies(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, bool) {}
// A null location counts as false in HTMLHost_updateTitle, which then shows the title prefix if
// there is one.
String* HTMLLoader_get_location(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return nullptr; }
String* HTMLLoader_get_userAgent(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return nullptr; }
void HTMLLoader_set_userAgent(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, String*) {}
String* HTMLLoader_get_textEncodingOverride(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return nullptr; }
void HTMLLoader_set_textEncodingOverride(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, String*) {}
String* HTMLLoader_get_textEncodingFallback(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return nullptr; }
void HTMLLoader_set_textEncodingFallback(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, String*) {}
pc::Value HTMLLoader_get_window(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return pc::Value::null(); }
HTMLHost HTMLLoader_get_htmlHost(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return HTMLHost{}; }
void HTMLLoader_set_htmlHost(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, HTMLHost) {}
api::glint_system::ApplicationDomain HTMLLoader_get_runtimeApplicationDomain(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) { return api::glint_system::ApplicationDomain{}; }
void HTMLLoader_set_runtimeApplicationDomain(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, api::glint_system::ApplicationDomain) {}
// The index is not checked: any position gives an empty item, in line with a history length of 0.
HTMLHistoryItem HTMLLoader_getHistoryAt(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, uint32_t) { return HTMLHistoryItem{}; }
void HTMLLoader_load(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, api::glint_net::URLRequest) {}
// Nothing is loaded and no event is raised from here, so this call does not by itself lead to the
// pop-up's popupCompleteHandler.
void HTMLLoader_loadString(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, String*) {}
void HTMLLoader_reload(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) {}
void HTMLLoader_cancelLoad(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) {}
void HTMLLoader_historyBack(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) {}
void HTMLLoader_historyForward(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>) {}
void HTMLLoader_historyGo(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, int32_t) {}

// --- HTMLHost --------------------------------------------------------------------------

namespace {

// The native window of the loader's stage; null without a loader or stage.
pc::Value hostWindow(pc::Frame& f, NN<HTMLHost> self) {
  HTMLLoader loader = _htmlLoader(self);
  // An empty handle must stop here, before its null pointer is wrapped and read as a script
  // object.
  if (!loader.p) return pc::Value::null();
  pc::Value stage = f.get(pc::Value::ofObject(loader.p), "stage"_n);
  // A loader that is not on display has no stage, so there is nothing to ask for a window.
  if (stage.isNullOrUndefined()) return pc::Value::null();
  return f.get(stage, "nativeWindow"_n);
}

// Default behaviours, a window and the window not closed.
pc::Value openWindow(pc::Frame& f, NN<HTMLHost> self) {
  // The flag is tested before any lookup, so a host without default behaviours never touches the
  // stage or its window.
  if (!_defaultBehaviors(self)) return pc::Value::null();
  pc::Value w = hostWindow(f, self);
  // The null test comes first so that `closed` is read only from a real window. hostWindow may
  // hand back undefined, but this function turns that into null, which is why its callers can test
  // isNull alone.
  if (w.isNullOrUndefined() || f.toBoolean(f.get(w, "closed"_n))) return pc::Value::null();
  return w;
}

}  // namespace

// Only the flag is stored here. The loader arrives later through setHTMLControl, and until then
// the window lookups find nothing.
void HTMLHost_ctor(pc::FrameOf<HTMLHost>& f, NN<HTMLHost> self, bool defaultBehaviors) {
  f.superConstruct<builtin::Object>(self);
  set__defaultBehaviors(self, defaultBehaviors);
}

HTMLLoader HTMLHost_get_htmlLoader(pc::FrameOf<HTMLHost>&, NN<HTMLHost> self) { return _htmlLoader(self); }

// Stores the loader or, given null, clears it. To change loaders, clear first: A then B throws,
// while A, null, B works. Setting A twice also throws, since only presence is tested, not
// identity. The throw comes before the store, so a refused call leaves the first loader in place.
void HTMLHost_setHTMLControl(pc::FrameOf<HTMLHost>& f, NN<HTMLHost> self, HTMLLoader loader) {
  // A host serves one control: a second one while the first is set is refused.
  if (loader.p && _htmlLoader(self).p) f.toplevel()->throwArgumentError(int32_t(f.classOf<HTMLHost>().kInvalidParamError()));
  set__htmlLoader(self, loader);
}

// Uses hostWindow, not openWindow, so the window is returned even when it is closed or default
// behaviours are off. A value of another type becomes an empty handle.
NativeWindow HTMLHost_get_window(pc::FrameOf<HTMLHost>& f, NN<HTMLHost> self) {
  pc::Value w = hostWindow(f, self);
  return f.is<NativeWindow>(w) ? NativeWindow{f.deref<NativeWindow>(w).p} : NativeWindow{};
}

// Gives an empty handle, not a zero-sized rectangle, when openWindow yields nothing or `bounds` is
// not a Rectangle; callers must test p.
Rectangle HTMLHost_get_windowRect(pc::FrameOf<HTMLHost>& f, NN<HTMLHost> self) {
  pc::Value w = openWindow(f, self);
  if (w.isNull()) return Rectangle{};
  pc::Value bounds = f.get(w, "bounds"_n);
  return f.is<Rectangle>(bounds) ? Rectangle{f.deref<Rectangle>(bounds).p} : Rectangle{};
}

// Does nothing without an open window. A null rectangle is not filtered here: it is handed to the
// window's `bounds` setter as it is.
void HTMLHost_set_windowRect(pc::FrameOf<HTMLHost>& f, NN<HTMLHost> self, Rectangle value) {
  pc::Value w = openWindow(f, self);
  if (!w.isNull()) f.set(w, "bounds"_n, pc::Value::ofObject(value.p));
}

void HTMLHost_windowFocus(pc::FrameOf<HTMLHost>& f, NN<HTMLHost> self) {
  if (pc::Value w = openWindow(f, self); !w.isNull()) f.call(w, "activate"_n);
}
// Blur is carried out as a move behind the other windows, and it is silently skipped when
// openWindow gives null.
void HTMLHost_windowBlur(pc::FrameOf<HTMLHost>& f, NN<HTMLHost> self) {
  if (pc::Value w = openWindow(f, self); !w.isNull()) f.call(w, "orderToBack"_n);
}
void HTMLHost_windowClose(pc::FrameOf<HTMLHost>& f, NN<HTMLHost> self) {
  // A second close is harmless here, because openWindow filters out a window that already reports
  // `closed`.
  if (pc::Value w = openWindow(f, self); !w.isNull()) f.call(w, "close"_n);
}

void HTMLHost_updateTitle(pc::FrameOf<HTMLHost>& f, NN<HTMLHost> self, String* title) {
  pc::Value w = openWindow(f, self);
  if (w.isNull()) return;
  String* prefix = _titlePrefix(self);
  // The pointer test guards against null; toBoolean then rules out an empty string, so neither
  // leads to a concatenation.
  const bool hasPrefix = prefix && f.toBoolean(pc::Value::of(prefix));
  // The loader needs no null test: openWindow returned a window, and it can find one only through
  // a loader.
  pc::Value location = f.get(pc::Value::ofObject(_htmlLoader(self).p), "location"_n);
  pc::Value shown = pc::Value::of(title);
  if (f.toBoolean(location)) {
    // Lower-casing first makes the scheme test ignore case.
    String* lower = f.toString(f.call(location, "toLowerCase"_n));
    const bool app = f.strictEquals(f.call(pc::Value::of(lower), "indexOf"_n, f.str("app:"_s)),
                                    pc::Value::of(int32_t(0)));
    if (!app && hasPrefix) shown = f.add(pc::Value::of(prefix), shown);
  } else if (hasPrefix) {
    shown = f.add(pc::Value::of(prefix), shown);
  }
  f.set(w, "title"_n, shown);
}

void HTMLHost_updateLocation(pc::FrameOf<HTMLHost>&, NN<HTMLHost>, String*) {}
void HTMLHost_updateStatus(pc::FrameOf<HTMLHost>&, NN<HTMLHost>, String*) {}

// With default behaviours off it returns before options is dereferenced, so null options matter
// only when they are on. The window options and bounds are built from the script's options, then
// handed to createRootWindow, whose result is returned unchanged and may be empty.
HTMLLoader HTMLHost_createWindow(pc::FrameOf<HTMLHost>& f, NN<HTMLHost> self, HTMLWindowCreateOptions options) {
  if (!_defaultBehaviors(self)) return HTMLLoader{};
  NN<HTMLWindowCreateOptions> o = f.deref(options);
  NN<NativeWindowInitOptions> init = f.construct<NativeWindowInitOptions>();
  f.set(pc::Value::ofObject(init.p), "resizable"_n, o.resizable());
  NN<Rectangle> bounds = f.construct<Rectangle>(o.x(), o.y(), o.width(), o.height());
  HTMLLoader made = f.classOf<HTMLLoader>().createRootWindow(true, init, o.scrollBarsVisible(), bounds);
  // No HTML engine here: no root window is made, so nothing is copied to it.
  return made;
}

// --- HTMLPopupWindow ---------------------------------------------------------------------

namespace {

// The pop-up document: the item list's script, its styles and one empty
// list root the items go into.
constexpr const char* kPopupTemplate =
    "<html><head>"
    "<meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"/>"
    "<script type=\"text/javascript\"><!--\n"
    "var selectedIndex = -1;\n"
    "var prefixForSelectedItem = \"Selected\";\n"
    "var prefixForDiabledItem = \"Disabled\";\n"
    "function updateSelectedIndexJS( itemIndex ) {\n"
    "  if ( selectedIndex != -1 ) {\n"
    "    var old = document.getElementById( selectedIndex );\n"
    "    if ( old && old.className.indexOf( prefixForSelectedItem ) == 0 ) {\n"
    "      old.className = old.className.substr( prefixForSelectedItem.length );\n"
    "      selectedIndex = -1;\n"
    "    }\n"
    "  }\n"
    "  var item = document.getElementById( itemIndex );\n"
    "  if ( item && item.className.indexOf( prefixForDiabledItem ) == -1 &&\n"
    "       item.className.indexOf( prefixForSelectedItem ) == -1 ) {\n"
    "    item.className = prefixForSelectedItem + item.className;\n"
    "    selectedIndex = itemIndex;\n"
    "  }\n"
    "}\n"
    "--></script>"
    "<style type=\"text/css\"><!--\n"
    "div { padding-left: 4px; padding-right: 4px; -webkit-user-select: none; cursor: default }\n"
    ".PopupItem:hover { background-color:#b5e7ff }\n"
    ".DisabledPopupItem { color:#aaaaaa }\n"
    ".SelectedPopupItem { background-color:#84d3ff }\n"
    ".SelectedPopupItem:hover { background-color:#5ab2ef }\n"
    ".GroupPopupItem { padding-left:12px }\n"
    ".GroupPopupItem:hover { background-color:#b5e7ff }\n"
    ".DisabledGroupPopupItem { padding-left:12px; color:#aaaaaa }\n"
    ".SelectedGroupPopupItem { background-color:#84d3ff; padding-left:12px }\n"
    ".SelectedGroupPopupItem:hover { background-color:#5ab2ef; padding-left:12px }\n"
    ".GroupLabel { font-weight: bold }\n"
    ".DisabledGroupLabel { color:#aaaaaa; font-weight: bold }\n"
    "--></style>"
    "</head>"
    "<body style=\"margin:0px; padding:0px; background:red;\" onclick=\"onClickPopup( -1 )\">"
    "<div id=\"popupItemsRoot\" style=\"border:1px solid #5a5d5a; position: absolute; top: 0; left:0; "
    "overflow: auto; background-color:#e7e7e7; padding:0px; margin: 0px;\"></div>"
    "</body></html>";

// Makes a new script string from UTF-8 bytes. The length is passed explicitly and as int32_t, so
// the text must stay below 2^31 bytes.
pc::Value popupText(pc::Frame& f, const std::string& s) {
  return pc::Value::of(f.core()->newStringUTF8(s.data(), int32_t(s.size())));
}

// Parses the text through the script's XML class, looked up by name. The markup given to it must
// therefore be well-formed XML, not just HTML: hence forms such as `<hr/>` and the closed
// `<meta/>` in the template.
pc::Value xmlOf(pc::Frame& f, pc::Value text) { return f.construct(f.getDefinition("XML"_n), text); }

// The content's head and the list root (the body's div).
pc::Value popupHead(pc::Frame& f, NN<HTMLPopupWindow> self) {
  // Reading a child by name gives a list of matches, so index 0 is needed to reach the element
  // itself. The content's root is the html element, so the path starts at its children.
  return f.getIndex(f.get(m_popupContent(self), "head"_n), 0);
}
// The root is found by position, not by its id: the first div in the first body. A div placed
// before it in the template would receive the items instead.
pc::Value popupRoot(pc::Frame& f, NN<HTMLPopupWindow> self) {
  return f.getIndex(f.get(f.getIndex(f.get(m_popupContent(self), "body"_n), 0), "div"_n), 0);
}

void appendText(pc::Frame& f, pc::Value element, pc::Value text) { f.call(element, "appendChild"_n, text); }

// The names passed in carry a leading @, which directs the write to an XML attribute rather than
// to a child element.
void setAttribute(pc::Frame& f, pc::Value element, pc::NameLit name, pc::Value value) { f.set(element, name, value); }

// Reads a method off the object as a value, bound to it, for use as a listener or page callback.
// Adding and removing a listener both go through here with the same name, so that the removal
// refers to the same function.
pc::Value popupMethod(pc::Frame& f, NN<HTMLPopupWindow> self, pc::NameLit name) {
  return f.get(pc::Value::ofObject(self.p), name);
}

}  // namespace

// Stores the owner and the two closures, clears the window and control handles, and builds the
// empty document last, so that options can be added as soon as construction ends. The owner may be
// null: show then returns without displaying anything, and doDismiss does not call its closure.
void HTMLPopupWindow_ctor(pc::FrameOf<HTMLPopupWindow>& f, NN<HTMLPopupWindow> self, HTMLLoader ownerHtmlControl,
                          pc::ObjectHandle closePopupWindowIfNeededClosure, pc::ObjectHandle setDeactivateClosure,
                          double fontSize) {
  // NaN marks the sizes as not yet measured; popupCompleteHandler fills them in from the loaded
  // page.
  set_m_itemsWidth(self, pc::NaN);
  set_m_itemsHeight(self, pc::NaN);
  f.superConstruct<builtin::Object>(self);
  set_m_ownerHtmlControl(self, ownerHtmlControl);
  set_m_closePopupWindowIfNeededClosure(self, closePopupWindowIfNeededClosure);
  set_m_setDeactivateClosure(self, setDeactivateClosure);
  set_m_activePopupWindow(self, NativeWindow{});
  set_m_popupHtmlControl(self, HTMLLoader{});
  set_m_popupWindowWidth(self, 0u);
  self.beginPopulate(fontSize);
}

// Starts a new document with no items, so calling it again drops those added before. The comment
// setting belongs to the XML class, not to this object, and remains in force after the call.
void HTMLPopupWindow_beginPopulate(pc::FrameOf<HTMLPopupWindow>& f, NN<HTMLPopupWindow> self, double fontSize) {
  // The template's script and style live in comments: they must survive.
  f.set(f.getDefinition("XML"_n), "ignoreComments"_n, false);
  // Must be stored before the next line, since popupHead reads the content from the field.
  set_m_popupContent(self, xmlOf(f, popupText(f, kPopupTemplate)));
  pc::Value style = f.getIndex(f.get(popupHead(f, self), "style"_n), 0);
  // Adds a rule after the template's own styles. A size of 12 gives "div { font-size:12px; }" and
  // 12.5 gives "12.5px", as the number is formatted by the script's rules, without needless
  // decimals.
  appendText(f, style, f.add(f.add(pc::Value::of(f.str("div { font-size:"_s)), pc::Value::of(f.toString(f.number(fontSize)))),
                             pc::Value::of(f.str("px; }"_s))));
}

// Replaces the four markup characters with entities: `a<b & "c"` becomes `a&lt;b &amp;
// &quot;c&quot;`. Single quotes are left alone. Null text raises the script's null reference error
// instead of being treated as empty.
String* HTMLPopupWindow_escapeStringIfNeeded(pc::FrameOf<HTMLPopupWindow>& f, NN<HTMLPopupWindow>, String* text) {
  if (!text) f.throwNullReference();
  std::string s = tq::utf8Text(text), out;
  out.reserve(s.size());
  // The ampersands first, so no entity is escaped twice.
  for (char c : s) {
    // Comparing single bytes is sound for UTF-8, because the bytes of a multi-byte character are
    // all 0x80 or above and cannot equal an ASCII character.
    if (c == '&') out += "&amp;";
    else out += c;
  }
  // Builds the result in a second string and assigns it at the end, so the loop does not walk a
  // string that is growing.
  auto replaceAll = [](std::string& t, char c, const char* with) {
    std::string r;
    for (char x : t) {
      if (x == c) r += with;
      else r += x;
    }
    t = r;
  };
  // The order of these three is free: none of the entities contains a character that a later call
  // searches for. Only the ampersand step has to come before them.
  replaceAll(out, '>', "&gt;");
  replaceAll(out, '<', "&lt;");
  replaceAll(out, '"', "&quot;");
  return f.core()->newStringUTF8(out.data(), int32_t(out.size()));
}

// Builds one clickable div and appends it to the list root, so call order is display order. The
// class name is put together as state, then "Group", then "PopupItem", and must match a rule in
// the template: selected and in a group gives "SelectedGroupPopupItem". The state has to come
// first, as the page script looks for "Selected" at position 0 and strips it from there.
void HTMLPopupWindow_addOption(pc::FrameOf<HTMLPopupWindow>& f, NN<HTMLPopupWindow> self, String* text, int32_t index,
                               bool selected, bool disabled, bool inGroup) {
  // nowrap keeps the text on one line, so a long item widens the list's measured scrollWidth
  // instead of its height.
  pc::Value item = xmlOf(f, pc::Value::of(f.str("<div id=\"\" style=\"white-space: nowrap\" class=\"\" onclick=\"\"/>"_s)));
  appendText(f, item, pc::Value::of(self.escapeStringIfNeeded(text)));
  // The page script finds an item with getElementById on its index, so the id must be exactly that
  // number and unique in the list.
  setAttribute(f, item, "@id"_n, pc::Value::of(index));
  std::string cls;
  // Disabled wins over selected: such an item gets neither a click handler of its own nor a
  // selectedIndex statement. A click on it still bubbles to the body, whose handler calls
  // onClickPopup with -1.
  if (disabled) {
    cls += "Disabled";
  } else {
    // onClickPopup is not defined in the template; popupCompleteHandler puts it on the page's
    // window after loading.
    setAttribute(f, item, "@onclick"_n, popupText(f, "onClickPopup( " + std::to_string(index) + " )"));
    if (selected) {
      cls += "Selected";
      // Adds a statement such as "selectedIndex = 3;" after the script's initial -1, so the page
      // knows which item to unmark when the selection moves. With several selected options the
      // last statement takes effect.
      appendText(f, f.getIndex(f.get(popupHead(f, self), "script"_n), 0),
                 popupText(f, "selectedIndex = " + std::to_string(index) + ";"));
    }
  }
  if (inGroup) cls += "Group";
  cls += "PopupItem";
  setAttribute(f, item, "@class"_n, popupText(f, cls));
  f.call(popupRoot(f, self), "appendChild"_n, item);
}

// A label gets no id and no index, so updateSelectedIndexJS cannot select it. The class is
// "GroupLabel" or "DisabledGroupLabel", both styled in the template.
void HTMLPopupWindow_addGroupLabel(pc::FrameOf<HTMLPopupWindow>& f, NN<HTMLPopupWindow> self, String* text,
                                   int32_t, bool disabled) {
  pc::Value item = xmlOf(f, pc::Value::of(f.str("<div class=\"\" onclick=\"\"/>"_s)));
  appendText(f, item, pc::Value::of(self.escapeStringIfNeeded(text)));
  setAttribute(f, item, "@class"_n, popupText(f, std::string(disabled ? "Disabled" : "") + "GroupLabel"));
  f.call(popupRoot(f, self), "appendChild"_n, item);
}

// The index argument is ignored: the rule goes at the end of the list as built so far, and it has
// no id to be selected by.
void HTMLPopupWindow_addSeparator(pc::FrameOf<HTMLPopupWindow>& f, NN<HTMLPopupWindow> self, int32_t) {
  f.call(popupRoot(f, self), "appendChild"_n, xmlOf(f, pc::Value::of(f.str("<hr/>"_s))));
}

// The pop-up keeps the control it makes for the list, over the owner's
// stage, until `close` (this platform has no native windows for it).
void HTMLPopupWindow_show(pc::FrameOf<HTMLPopupWindow>& f, NN<HTMLPopupWindow> self, int32_t x, int32_t y,
                          int32_t width) {
  // Drops the control of an earlier show first, along with its stage listener; otherwise
  // overwriting the field below would leave both on the stage.
  self.close();
  HTMLLoader owner = m_ownerHtmlControl(self);
  pc::Value stage = owner.p ? f.get(pc::Value::ofObject(owner.p), "stage"_n) : pc::Value::null();
  // Returns after the old pop-up is closed but before any new state is stored, so the pop-up is
  // left closed when the owner is absent or not on a stage.
  if (stage.isNullOrUndefined()) return;
  // The width is kept unsigned, so it must not be negative: -1 would be stored as 4294967295 and
  // then act as a huge minimum width.
  set_m_popupWindowWidth(self, uint32_t(width));
  NN<HTMLLoader> control = f.construct<HTMLLoader>();
  // Stored before the control is shown and loaded, because the completion handler and the sizing
  // methods reach the control through this field.
  set_m_popupHtmlControl(self, control);
  pc::Value c = pc::Value::ofObject(control.p);
  f.set(c, "paintsDefaultBackground"_n, false);
  f.set(c, "x"_n, x);
  f.set(c, "y"_n, y);
  f.call(stage, "addChild"_n, c);
  // The listener sits on the stage, not on the control, so removing the control does not remove
  // it; close has to do so explicitly.
  f.call(stage, "addEventListener"_n, f.str("orientationChange"_s), popupMethod(f, self, "onOrientationChange"_n));
  f.set(c, "runtimeApplicationDomain"_n,
        f.get(f.getDefinition("glint.system::ApplicationDomain"_n), "currentDomain"_n));
  // Registered before loadString, so that a load that finishes at once is not missed.
  f.call(c, "addEventListener"_n, f.str("complete"_s), popupMethod(f, self, "popupCompleteHandler"_n));
  f.set(c, "placeLoadStringContentInApplicationSandbox"_n, true);
  // The document is turned into text at this point. Items added later change the XML but not the
  // page on display; they appear at the next show.
  f.call(c, "loadString"_n, f.call(m_popupContent(self), "toXMLString"_n));
}

// Can be called repeatedly: without a control it returns at once. It takes down the listener and
// the control but keeps the document, so show can be called again with the same items.
void HTMLPopupWindow_close(pc::FrameOf<HTMLPopupWindow>& f, NN<HTMLPopupWindow> self) {
  HTMLLoader control = m_popupHtmlControl(self);
  if (!control.p) return;
  // Switched off before the control goes, because updateSelectedItem dereferences the control once
  // the flag lets it through.
  set_m_allowSelectedItemUpdate(self, false);
  pc::Value c = pc::Value::ofObject(control.p);
  // Asks the control for its stage, not the owner, since the owner may have left the stage or
  // moved since show. A control already taken off has no stage, and then only the field is
  // cleared.
  pc::Value stage = f.get(c, "stage"_n);
  if (!stage.isNullOrUndefined()) {
    f.call(stage, "removeEventListener"_n, f.str("orientationChange"_s), popupMethod(f, self, "onOrientationChange"_n));
    f.call(stage, "removeChild"_n, c);
  }
  set_m_popupHtmlControl(self, HTMLLoader{});
}

// Without an active window handle, which is how the constructor leaves it, the answer is false and
// `active` is not read.
bool HTMLPopupWindow_isActive(pc::FrameOf<HTMLPopupWindow>& f, NN<HTMLPopupWindow> self) {
  NativeWindow w = m_activePopupWindow(self);
  return w.p && f.toBoolean(f.get(pc::Value::ofObject(w.p), "active"_n));
}

// Forwards the selection to the page's updateSelectedIndexJS, which unmarks the old item and marks
// the new one. The flag is on only from the end of popupCompleteHandler until a close, click or
// dismissal, so calls outside that span are ignored.
void HTMLPopupWindow_updateSelectedItem(pc::FrameOf<HTMLPopupWindow>& f, NN<HTMLPopupWindow> self, int32_t index) {
  if (!m_allowSelectedItemUpdate(self)) return;
  pc::Value window = f.get(pc::Value::ofObject(f.deref(m_popupHtmlControl(self)).p), "window"_n);
  pc::Value fn = f.get(window, "updateSelectedIndexJS"_n);
  // The function exists only in a loaded template page, so a missing one is skipped. The page's
  // window is passed as `this`.
  if (fn.isObject()) f.callValue(fn, window, index);
}

// Does not take the control down itself: it stops selection updates and asks the owner's side,
// through the closure, to close the pop-up. Without an owner the closure is not called.
void HTMLPopupWindow_doDismiss(pc::FrameOf<HTMLPopupWindow>& f, NN<HTMLPopupWindow> self) {
  set_m_allowSelectedItemUpdate(self, false);
  if (m_ownerHtmlControl(self).p) f.callValue(pc::Value::ofObject(m_closePopupWindowIfNeededClosure(self).p), pc::Value::null());
}

// Finishes the pop-up once its page has loaded: connects clicks, measures the list, settles the
// final size, then allows selection updates. The order matters, since the measuring needs the
// template's original positioning and the sizing needs the measured values.
void HTMLPopupWindow_popupCompleteHandler(pc::FrameOf<HTMLPopupWindow>& f, NN<HTMLPopupWindow> self, Event) {
  HTMLLoader control = m_popupHtmlControl(self);
  // The `complete` listener is not removed by close, so a load that ends after closing can still
  // arrive; it stops here.
  if (!control.p) return;
  pc::Value c = pc::Value::ofObject(control.p);
  pc::Value window = f.get(c, "window"_n);
  // The items' onclick text, such as "onClickPopup( 3 )", calls this name on the page's window,
  // which leads it to popupClickHandler.
  f.set(window, "onClickPopup"_n, popupMethod(f, self, "popupClickHandler"_n));
  pc::Value root = f.call(f.get(window, "document"_n), "getElementById"_n, f.str("popupItemsRoot"_s));
  // Measured while the root is still absolutely positioned, when its width follows its content.
  // The style changes below would alter the result if they came first.
  set_m_itemsWidth(self, f.toNumber(f.get(root, "scrollWidth"_n)));
  set_m_itemsHeight(self, f.toNumber(f.get(root, "scrollHeight"_n)));
  pc::Value style = f.get(root, "style"_n);
  f.set(style, "position"_n, f.str("static"_s));
  f.set(style, "left"_n, f.str("auto"_s));
  f.set(style, "top"_n, f.str("auto"_s));
  // Caps the list at 400 high; the template's "overflow: auto" makes the rest reachable by
  // scrolling. Only a capped list that is also wider than the requested width gains 16: 600 high
  // and 250 wide for a width of 200 becomes 400 by 266.
  if (m_itemsHeight(self) > 400) {
    set_m_itemsHeight(self, 400.0);
    if (m_itemsWidth(self) > double(m_popupWindowWidth(self))) set_m_itemsWidth(self, m_itemsWidth(self) + 16);
  }
  NN<api::glint_geom::Point> border = f.deref(self.popupItemsRootBorderSize());
  // Widens a narrow list to the requested width plus its borders: 120 measured, 200 requested and
  // borders of 2 give 202. A list already that wide keeps its width, without the borders added.
  if (m_itemsWidth(self) < double(m_popupWindowWidth(self)))
    set_m_itemsWidth(self, double(m_popupWindowWidth(self)) + border.x());
  // scrollHeight leaves out the borders, so they are added here; setPopupHtmlControlSize takes
  // them off again when it sets the inner height.
  set_m_itemsHeight(self, m_itemsHeight(self) + border.y());
  self.setPopupHtmlControlSize(pc::toInt32(m_itemsWidth(self)), pc::toInt32(m_itemsHeight(self)));
  f.set(window, "onClickPopup"_n, popupMethod(f, self, "popupClickHandler"_n));
  // Only now are the page's function and the layout both ready for updateSelectedItem.
  set_m_allowSelectedItemUpdate(self, true);
  HTMLLoader owner = m_ownerHtmlControl(self);
  if (owner.p) {
    pc::Value stage = f.get(pc::Value::ofObject(owner.p), "stage"_n);
    // The deactivation closure concerns a native window, so it is called only if the owner's stage
    // has one.
    if (!stage.isNullOrUndefined() && !f.get(stage, "nativeWindow"_n).isNullOrUndefined())
      f.callValue(pc::Value::ofObject(m_setDeactivateClosure(self).p), pc::Value::null());
  }
}

// The clicked index is not used: any click dismisses, including the -1 from the body. The
// deactivate listener is removed first, so that a window losing focus while it closes does not
// dismiss a second time through onDeactivate.
void HTMLPopupWindow_popupClickHandler(pc::FrameOf<HTMLPopupWindow>& f, NN<HTMLPopupWindow> self, int32_t) {
  if (NativeWindow w = m_activePopupWindow(self); w.p)
    f.call(pc::Value::ofObject(w.p), "removeEventListener"_n, f.str("deactivate"_s), popupMethod(f, self, "onDeactivate"_n));
  set_m_allowSelectedItemUpdate(self, false);
  self.doDismiss();
}

void HTMLPopupWindow_onDeactivate(pc::FrameOf<HTMLPopupWindow>&, NN<HTMLPopupWindow> self, Event) { self.doDismiss(); }

// Passes the stored sizes again; the new stage dimensions are read inside setPopupHtmlControlSize,
// which is what adapts the layout. The sizes come from popupCompleteHandler, so they already
// include the borders.
void HTMLPopupWindow_onOrientationChange(pc::FrameOf<HTMLPopupWindow>&, NN<HTMLPopupWindow> self, Event) {
  self.setPopupHtmlControlSize(pc::toInt32(m_itemsWidth(self)), pc::toInt32(m_itemsHeight(self)));
}

// Uses the window's new size directly and does not store it, so a later orientation change goes
// back to the measured sizes.
void HTMLPopupWindow_onResize(pc::FrameOf<HTMLPopupWindow>& f, NN<HTMLPopupWindow> self,
                              api::glint_events::NativeWindowBoundsEvent event) {
  pc::Value after = f.get(pc::Value::ofObject(f.deref(event).p), "afterBounds"_n);
  self.setPopupHtmlControlSize(pc::toInt32(f.toNumber(f.get(after, "width"_n))),
                               pc::toInt32(f.toNumber(f.get(after, "height"_n))));
}

// Makes the control cover the whole stage and places the list within it. The list's width follows
// the stage and the width argument is not used; only height decides the layout. On a 320 by 480
// stage with borders of 2, a height of 102 gives a list 318px wide and 100px high at top 189px. It
// needs a control with a loaded page, and returns undefined.
pc::Value HTMLPopupWindow_setPopupHtmlControlSize(pc::FrameOf<HTMLPopupWindow>& f, NN<HTMLPopupWindow> self,
                                                  int32_t width, int32_t height) {
  NN<api::glint_geom::Point> borders = f.deref(self.popupItemsRootBorderSize());
  pc::Value c = pc::Value::ofObject(f.deref(m_popupHtmlControl(self)).p);
  pc::Value window = f.get(c, "window"_n);
  pc::Value root = f.get(f.call(f.get(window, "document"_n), "getElementById"_n, f.str("popupItemsRoot"_s)), "style"_n);
  // Formats by the script's number rules, so 189 gives "189px" and 188.5 gives "188.5px", as CSS
  // expects.
  auto px = [&](double v) { return f.add(pc::Value::of(f.toString(f.number(v))), pc::Value::of(f.str("px"_s))); };
  pc::Value stage = f.get(c, "stage"_n);
  const double sw = f.toNumber(f.get(stage, "stageWidth"_n)), sh = f.toNumber(f.get(stage, "stageHeight"_n));
  f.set(root, "width"_n, px(sw - borders.x()));
  f.set(c, "width"_n, sw);
  f.set(c, "height"_n, sh);
  // A list shorter than the stage is centred vertically, with a shadow and a dimmed page behind
  // it. An equal height takes the other branch.
  if (height < sh) {
    f.set(root, "height"_n, px(height - borders.y()));
    f.set(root, "position"_n, f.str("absolute"_s));
    f.set(root, "top"_n, px((sh - height) * 0.5));
    f.set(root, "webkitBoxShadow"_n, f.str("0px 0px 10px #000000"_s));
    f.set(root, "border"_n, f.str("1px solid #5a5d5a"_s));
    f.set(root, "background"_n, f.str("#e7e7e7"_s));
    f.set(f.get(f.get(f.get(window, "document"_n), "body"_n), "style"_n), "backgroundColor"_n,
          f.str("rgba(0, 0, 0, 0.30)"_s));
  } else {
    // A list as tall as the stage or taller is pinned to the top and cut to the stage: on a 480
    // high stage with borders of 2, a height of 600 gives 478px, and the rest scrolls.
    f.set(root, "position"_n, f.str("absolute"_s));
    f.set(root, "top"_n, f.str("0px"_s));
    f.set(root, "height"_n, px(sh - borders.y()));
  }
  return pc::Value::undefined();
}

// Limits each dimension to the active window's minimum and maximum, at origin 0,0. With limits of
// 100 and 300, 50 becomes 100 and 500 becomes 300. The maximum is applied last, so it wins if the
// two conflict. An active window is required.
Rectangle HTMLPopupWindow_clampToActivePopupWindowLimits(pc::FrameOf<HTMLPopupWindow>& f, NN<HTMLPopupWindow> self,
                                                         double width, double height) {
  pc::Value w = pc::Value::ofObject(f.deref(m_activePopupWindow(self)).p);
  pc::Value min = f.get(w, "minSize"_n), max = f.get(w, "maxSize"_n);
  auto clamp = [&](double v, pc::NameLit axis) {
    return std::min(std::max(v, f.toNumber(f.get(min, axis))), f.toNumber(f.get(max, axis)));
  };
  return f.construct<Rectangle>(0.0, 0.0, clamp(width, "x"_n), clamp(height, "y"_n));
}

// Adds up opposite borders, left with right and top with bottom. The template's 1px border gives
// (2, 2). The widths are read from the live page, so a loaded control is needed, and a changed
// border style shows up in the next call.
api::glint_geom::Point HTMLPopupWindow_popupItemsRootBorderSize(pc::FrameOf<HTMLPopupWindow>& f,
                                                                 NN<HTMLPopupWindow> self) {
  pc::Value c = pc::Value::ofObject(f.deref(m_popupHtmlControl(self)).p);
  pc::Value root = f.call(f.get(f.get(c, "window"_n), "document"_n), "getElementById"_n, f.str("popupItemsRoot"_s));
  const double x = self.getCSSPropertyAsFloat(root, f.str("border-left-width"_s)) +
                   self.getCSSPropertyAsFloat(root, f.str("border-right-width"_s));
  const double y = self.getCSSPropertyAsFloat(root, f.str("border-top-width"_s)) +
                   self.getCSSPropertyAsFloat(root, f.str("border-bottom-width"_s));
  return f.construct<api::glint_geom::Point>(x, y);
}

// Reads the computed style rather than the element's own, so values set by style sheets count too.
// The value is requested in pixels, using the page's own CSS_PX constant, and comes back as a
// number without a unit.
double HTMLPopupWindow_getCSSPropertyAsFloat(pc::FrameOf<HTMLPopupWindow>& f, NN<HTMLPopupWindow> self,
                                             pc::Value element, String* property) {
  pc::Value window = f.get(pc::Value::ofObject(f.deref(m_popupHtmlControl(self)).p), "window"_n);
  pc::Value style = f.call(window, "getComputedStyle"_n, element, f.str(""_s));
  pc::Value value = f.call(style, "getPropertyCSSValue"_n, pc::Value::of(property));
  return f.toNumber(f.call(value, "getFloatValue"_n, f.get(f.get(window, "CSSPrimitiveValue"_n), "CSS_PX"_n)));
}

// --- Package ---------------------------------------------------------------------------

void Package_ctor(pc::FrameOf<Package>& f, NN<Package> self, Package parent, String* packageName,
                  api::glint_system::ApplicationDomain appDomain) {
  f.superConstruct<Package::Base>(self);
  // Checked before any field is stored. Only null is refused; an empty name is accepted.
  if (parent.p && !packageName)
    f.throwValue(pc::Value::ofObject(
        f.construct<builtin::ArgumentError>(f.str("Only the root package may have null name."_s), int32_t(0)).p));
  set_m_parent(self, parent);
  // A name given to a root is dropped, so a root adds nothing to the qualified names below it.
  set_m_packageName(self, parent.p ? packageName : nullptr);
  // Null means not computed yet; getFullyQualifiedPackageName fills it on first use.
  set_m_fullyQualifiedName(self, nullptr);
  set_m_appDomain(self, appDomain);
}

// Climbs to the root once and caches the result at each level on the way. Under a root, "glint"
// has nothing above it and stays "glint"; its child "html" becomes "glint.html". A root stays
// null. The cache is never refreshed, so parent and name must not change after construction.
String* Package_getFullyQualifiedPackageName(pc::FrameOf<Package>& f, NN<Package> self) {
  if (Package parent = m_parent(self); parent.p && !m_fullyQualifiedName(self)) {
    String* above = f.deref(parent).getFullyQualifiedPackageName();
    set_m_fullyQualifiedName(self, above ? f.toString(f.add(f.add(pc::Value::of(above), pc::Value::of(f.str("."_s))),
                                                            pc::Value::of(m_packageName(self))))
                                         : m_packageName(self));
  }
  return m_fullyQualifiedName(self);
}

// Joins package and name with a dot, as in "glint.html" and "HTMLHost" giving
// "glint.html.HTMLHost". In the root package the name is returned unchanged, without a leading
// dot.
String* Package_getFullyQualifiedName(pc::FrameOf<Package>& f, NN<Package> self, String* name) {
  String* package = self.getFullyQualifiedPackageName();
  if (!package) return name;
  return f.toString(f.add(f.add(pc::Value::of(package), pc::Value::of(f.str("."_s))), pc::Value::of(name)));
}

// Says yes to any name, so it cannot be used to test for existence; a name that is not defined
// shows up as null from doLookup.
bool Package_hasProperty(pc::FrameOf<Package>&, NN<Package>, pc::Value) { return true; }

pc::Value Package_doLookup(pc::FrameOf<Package>& f, NN<Package> self, String* name) {
  // Resolved outside the guarded call, so an error while building the name is not mistaken for an
  // undefined one.
  String* qualified = self.getFullyQualifiedName(name);
  pc::Value found = pc::Value::null();
  // A name the domain does not define is null; other errors pass through.
  f.tryCatch([&] { found = f.deref(m_appDomain(self)).getDefinition(qualified); },
             pc::on<builtin::ReferenceError>([&](NN<builtin::ReferenceError>) { found = pc::Value::null(); }));
  return found;
}

// --- PropertyEnumHelper ----------------------------------------------------------------

void PropertyEnumHelper_ctor(pc::FrameOf<PropertyEnumHelper>& f, NN<PropertyEnumHelper> self,
                             pc::ObjectHandle enumPropertiesClosure, pc::ObjectHandle getPropertyClosure) {
  f.superConstruct<builtin::Object>(self);
  // An empty handle, not an empty array: the list exists only once a name has been collected.
  set_m_propertyNames(self, builtin::Array{});
  set_m_enumPropertiesClosure(self, enumPropertiesClosure);
  set_m_getPropertyClosure(self, getPropertyClosure);
}

// Drives the script's for-in loop, where 0 both starts the loop and ends it. Position p is encoded
// as 2p+1, so that the first position is not 0, and index >> 1 gives it back. Three names run 0,
// 1, 3, 5, 0. nextName and nextValue decode the same way, so the three must change together.
int32_t PropertyEnumHelper_nextNameIndex(pc::FrameOf<PropertyEnumHelper>& f, NN<PropertyEnumHelper> self,
                                         int32_t index) {
  int32_t result = 0;
  // Any error of the enumeration (a closure that reported nothing) ends it.
  f.tryCatch(
      [&] {
        if (index == 0) {
          // Discards the previous list, so a new loop sees the current properties. The helper
          // holds one list, so a loop started inside another replaces the outer one's names.
          set_m_propertyNames(self, builtin::Array{});
          // Carries the helper into the collecting closure, which is called as a plain function
          // and has no other way to reach it.
          auto act = f.newActivation<PropertyEnumHelper_nextNameIndex_Act>();
          act.set_helper(self);
          pc::Value collect = f.newClosure(kFn_PropertyEnumHelper_nextNameIndex_collect, act);
          f.callValue(pc::Value::ofObject(m_enumPropertiesClosure(self).p), pc::Value::null(), collect);
          NN<builtin::Array> names = f.deref(m_propertyNames(self));
          result = names.length() > 0 ? 1 : 0;
          return;
        }
        const uint32_t next = uint32_t(index >> 1) + 1;
        // With three names, index 3 is position 1, so next is 2 and the result 5; from 5, next is
        // 3, which is past the end, and gives 0.
        result = next < f.deref(m_propertyNames(self)).length() ? int32_t(2 * next + 1) : 0;
      },
      pc::on<builtin::Error>([&](NN<builtin::Error>) { result = 0; }));
  return result;
}

// Receives one name per call and appends it in the order reported; repeated names are kept.
void PropertyEnumHelper_nextNameIndex_collect(pc::Frame& f, pc::Value, pc::Value name) {
  auto act = f.closureScope<PropertyEnumHelper_nextNameIndex_Act>();
  NN<PropertyEnumHelper> helper = f.deref(act.helper());
  // Created on the first name only. If none is reported the handle stays empty, and the
  // dereference in nextNameIndex then ends the loop.
  if (!m_propertyNames(helper).p) set_m_propertyNames(helper, f.construct<builtin::Array>());
  f.call(pc::Value::ofObject(m_propertyNames(helper).p), "push"_n, name);
}

String* PropertyEnumHelper_nextName(pc::FrameOf<PropertyEnumHelper>& f, NN<PropertyEnumHelper> self, int32_t index) {
  builtin::Array names = m_propertyNames(self);
  const uint32_t at = uint32_t(index >> 1);
  // Covers both a missing list and a position past its end, so an outdated index gives null rather
  // than an error.
  if (!names.p || at >= f.deref(names).length()) return nullptr;
  return f.toString(f.getIndex(pc::Value::ofObject(names.p), at));
}

// Fetches the value when asked, through the closure, so it reflects the property's state at that
// moment and not when the names were collected. The name is passed as it was reported, without
// conversion to a string. Out of range gives undefined, where nextName gives null.
pc::Value PropertyEnumHelper_nextValue(pc::FrameOf<PropertyEnumHelper>& f, NN<PropertyEnumHelper> self,
                                       int32_t index) {
  builtin::Array names = m_propertyNames(self);
  const uint32_t at = uint32_t(index >> 1);
  if (!names.p || at >= f.deref(names).length()) return pc::Value::undefined();
  return f.callValue(pc::Value::ofObject(m_getPropertyClosure(self).p), pc::Value::null(), f.getIndex(pc::Value::ofObject(names.p), at));
}

}  // namespace api::impl
