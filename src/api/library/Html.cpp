// The HTML classes' precompiled bodies: the engine-less HTMLLoader (every
// member its fixed default), HTMLHost's window behaviours, the script
// bridge's package tree and enumeration helper.
#include "bodies/Html.bodies.h"
#include "api/glint/display/NativeWindow.h"
#include "api/glint/display/NativeWindowInitOptions.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/html/HTMLHistoryItem.h"
#include "api/glint/html/HTMLHost.h"
#include "api/glint/html/HTMLLoader.h"
#include "api/glint/html/HTMLWindowCreateOptions.h"
#include "api/glint/html/script/Package.h"
#include "api/glint/html/script/PropertyEnumHelper.h"
#include "api/glint/system/ApplicationDomain.h"
#include "vm/core/model/toplevel.h"

namespace api::impl {

using api::glint_display::NativeWindow;
using api::glint_display::NativeWindowInitOptions;
using api::glint_geom::Rectangle;
using api::glint_html::HTMLHistoryItem;
using api::glint_html::HTMLHost;
using api::glint_html::HTMLLoader;
using api::glint_html::HTMLWindowCreateOptions;
using api::glint_html_script::Package;
using api::glint_html_script::PropertyEnumHelper;

// --- HTMLLoader: no HTML engine on this platform ----------------------------------------

bool HTMLLoader_static_get_isSupported(pc::Frame&, NN<HTMLLoader::Class>) { return false; }
HTMLLoader HTMLLoader_static_createRootWindow(pc::Frame&, NN<HTMLLoader::Class>, bool, NativeWindowInitOptions, bool,
                                              Rectangle) {
  return HTMLLoader{};
}
int32_t HTMLLoader_static_get_qpvCapability(pc::Frame&, NN<HTMLLoader::Class>) { return 3221; }
int32_t HTMLLoader_static_get_pdfCapability(pc::Frame&, NN<HTMLLoader::Class>) { return 3201; }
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
HTMLHistoryItem HTMLLoader_getHistoryAt(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, uint32_t) { return HTMLHistoryItem{}; }
void HTMLLoader_load(pc::FrameOf<HTMLLoader>&, NN<HTMLLoader>, api::glint_net::URLRequest) {}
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
  if (!loader.p) return pc::Value::null();
  pc::Value stage = f.get(pc::Value::ofObject(loader.p), "stage"_n);
  if (stage.isNullOrUndefined()) return pc::Value::null();
  return f.get(stage, "nativeWindow"_n);
}

// Default behaviours, a window and the window not closed.
pc::Value openWindow(pc::Frame& f, NN<HTMLHost> self) {
  if (!_defaultBehaviors(self)) return pc::Value::null();
  pc::Value w = hostWindow(f, self);
  if (w.isNullOrUndefined() || f.toBoolean(f.get(w, "closed"_n))) return pc::Value::null();
  return w;
}

}  // namespace

void HTMLHost_ctor(pc::FrameOf<HTMLHost>& f, NN<HTMLHost> self, bool defaultBehaviors) {
  f.superConstruct<builtin::Object>(self);
  set__defaultBehaviors(self, defaultBehaviors);
}

HTMLLoader HTMLHost_get_htmlLoader(pc::FrameOf<HTMLHost>&, NN<HTMLHost> self) { return _htmlLoader(self); }

void HTMLHost_setHTMLControl(pc::FrameOf<HTMLHost>& f, NN<HTMLHost> self, HTMLLoader loader) {
  // A host serves one control: a second one while the first is set is refused.
  if (loader.p && _htmlLoader(self).p) f.toplevel()->throwArgumentError(int32_t(f.classOf<HTMLHost>().kInvalidParamError()));
  set__htmlLoader(self, loader);
}

NativeWindow HTMLHost_get_window(pc::FrameOf<HTMLHost>& f, NN<HTMLHost> self) {
  pc::Value w = hostWindow(f, self);
  return f.is<NativeWindow>(w) ? NativeWindow{f.deref<NativeWindow>(w).p} : NativeWindow{};
}

Rectangle HTMLHost_get_windowRect(pc::FrameOf<HTMLHost>& f, NN<HTMLHost> self) {
  pc::Value w = openWindow(f, self);
  if (w.isNull()) return Rectangle{};
  pc::Value bounds = f.get(w, "bounds"_n);
  return f.is<Rectangle>(bounds) ? Rectangle{f.deref<Rectangle>(bounds).p} : Rectangle{};
}

void HTMLHost_set_windowRect(pc::FrameOf<HTMLHost>& f, NN<HTMLHost> self, Rectangle value) {
  pc::Value w = openWindow(f, self);
  if (!w.isNull()) f.set(w, "bounds"_n, pc::Value::ofObject(value.p));
}

void HTMLHost_windowFocus(pc::FrameOf<HTMLHost>& f, NN<HTMLHost> self) {
  if (pc::Value w = openWindow(f, self); !w.isNull()) f.call(w, "activate"_n);
}
void HTMLHost_windowBlur(pc::FrameOf<HTMLHost>& f, NN<HTMLHost> self) {
  if (pc::Value w = openWindow(f, self); !w.isNull()) f.call(w, "orderToBack"_n);
}
void HTMLHost_windowClose(pc::FrameOf<HTMLHost>& f, NN<HTMLHost> self) {
  if (pc::Value w = openWindow(f, self); !w.isNull()) f.call(w, "close"_n);
}

void HTMLHost_updateTitle(pc::FrameOf<HTMLHost>& f, NN<HTMLHost> self, String* title) {
  pc::Value w = openWindow(f, self);
  if (w.isNull()) return;
  String* prefix = _titlePrefix(self);
  const bool hasPrefix = prefix && f.toBoolean(pc::Value::of(prefix));
  pc::Value location = f.get(pc::Value::ofObject(_htmlLoader(self).p), "location"_n);
  pc::Value shown = pc::Value::of(title);
  if (f.toBoolean(location)) {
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

// --- Package ---------------------------------------------------------------------------

void Package_ctor(pc::FrameOf<Package>& f, NN<Package> self, Package parent, String* packageName,
                  api::glint_system::ApplicationDomain appDomain) {
  f.superConstruct<Package::Base>(self);
  if (parent.p && !packageName)
    f.throwValue(pc::Value::ofObject(
        f.construct<builtin::ArgumentError>(f.str("Only the root package may have null name."_s), int32_t(0)).p));
  set_m_parent(self, parent);
  set_m_packageName(self, parent.p ? packageName : nullptr);
  set_m_fullyQualifiedName(self, nullptr);
  set_m_appDomain(self, appDomain);
}

String* Package_getFullyQualifiedPackageName(pc::FrameOf<Package>& f, NN<Package> self) {
  if (Package parent = m_parent(self); parent.p && !m_fullyQualifiedName(self)) {
    String* above = f.deref(parent).getFullyQualifiedPackageName();
    set_m_fullyQualifiedName(self, above ? f.toString(f.add(f.add(pc::Value::of(above), pc::Value::of(f.str("."_s))),
                                                            pc::Value::of(m_packageName(self))))
                                         : m_packageName(self));
  }
  return m_fullyQualifiedName(self);
}

String* Package_getFullyQualifiedName(pc::FrameOf<Package>& f, NN<Package> self, String* name) {
  String* package = self.getFullyQualifiedPackageName();
  if (!package) return name;
  return f.toString(f.add(f.add(pc::Value::of(package), pc::Value::of(f.str("."_s))), pc::Value::of(name)));
}

bool Package_hasProperty(pc::FrameOf<Package>&, NN<Package>, pc::Value) { return true; }

pc::Value Package_doLookup(pc::FrameOf<Package>& f, NN<Package> self, String* name) {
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
  set_m_propertyNames(self, builtin::Array{});
  set_m_enumPropertiesClosure(self, enumPropertiesClosure);
  set_m_getPropertyClosure(self, getPropertyClosure);
}

int32_t PropertyEnumHelper_nextNameIndex(pc::FrameOf<PropertyEnumHelper>& f, NN<PropertyEnumHelper> self,
                                         int32_t index) {
  int32_t result = 0;
  // Any error of the enumeration (a closure that reported nothing) ends it.
  f.tryCatch(
      [&] {
        if (index == 0) {
          set_m_propertyNames(self, builtin::Array{});
          auto act = f.newActivation<PropertyEnumHelper_nextNameIndex_Act>();
          act.set_helper(self);
          pc::Value collect = f.newClosure(kFn_PropertyEnumHelper_nextNameIndex_collect, act);
          f.callValue(pc::Value::ofObject(m_enumPropertiesClosure(self).p), pc::Value::null(), collect);
          NN<builtin::Array> names = f.deref(m_propertyNames(self));
          result = names.length() > 0 ? 1 : 0;
          return;
        }
        const uint32_t next = uint32_t(index >> 1) + 1;
        result = next < f.deref(m_propertyNames(self)).length() ? int32_t(2 * next + 1) : 0;
      },
      pc::on<builtin::Error>([&](NN<builtin::Error>) { result = 0; }));
  return result;
}

void PropertyEnumHelper_nextNameIndex_collect(pc::Frame& f, pc::Value, pc::Value name) {
  auto act = f.closureScope<PropertyEnumHelper_nextNameIndex_Act>();
  NN<PropertyEnumHelper> helper = f.deref(act.helper());
  if (!m_propertyNames(helper).p) set_m_propertyNames(helper, f.construct<builtin::Array>());
  f.call(pc::Value::ofObject(m_propertyNames(helper).p), "push"_n, name);
}

String* PropertyEnumHelper_nextName(pc::FrameOf<PropertyEnumHelper>& f, NN<PropertyEnumHelper> self, int32_t index) {
  builtin::Array names = m_propertyNames(self);
  const uint32_t at = uint32_t(index >> 1);
  if (!names.p || at >= f.deref(names).length()) return nullptr;
  return f.toString(f.getIndex(pc::Value::ofObject(names.p), at));
}

pc::Value PropertyEnumHelper_nextValue(pc::FrameOf<PropertyEnumHelper>& f, NN<PropertyEnumHelper> self,
                                       int32_t index) {
  builtin::Array names = m_propertyNames(self);
  const uint32_t at = uint32_t(index >> 1);
  if (!names.p || at >= f.deref(names).length()) return pc::Value::undefined();
  return f.callValue(pc::Value::ofObject(m_getPropertyClosure(self).p), pc::Value::null(), f.getIndex(pc::Value::ofObject(names.p), at));
}

}  // namespace api::impl
