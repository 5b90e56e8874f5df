// Doc: traces what the package functions and system classes answer, one
// line per check, and catches each error it provokes.
#include "bodies/Doc.bodies.h"

#include <string>

#include "api/glint/desktop/NativeDragActions.h"
#include "api/glint/display/Shape.h"
#include "api/glint/net/URLVariables.h"
#include "api/glint/system/ApplicationDomain.h"
#include "api/glint/system/Capabilities.h"
#include "api/glint/system/IME.h"
#include "api/glint/system/JPEGLoaderContext.h"
#include "api/glint/system/LoaderContext.h"
#include "api/glint/system/Security.h"
#include "api/glint/system/System.h"
#include "api/glint/sampler/NewObjectSample.h"
#include "api/glint/trace/Trace.h"
#include "api/kelvo/utils/XMLUI.h"
#include "player/script/native_checks.h"
#include "systemdoc/tq/systemdoc/Doc.h"
#include "vm/core/model/script_object.h"
#include "systemdoc/tq/systemdoc/SamplingDoc.h"
#include "systemdoc/tq/systemdoc/SamplerDoc.h"
#include "systemdoc/tq/systemdoc/CodePageDoc.h"

namespace systemdoc::impl {

using tq_systemdoc::CodePageDoc;
using tq_systemdoc::Doc;
using tq_systemdoc::SamplerDoc;
using tq_systemdoc::SamplingDoc;
namespace utils = imports::glint_utils;

namespace {

// Runs `body`; an error it raises is traced as "<what> caught <Error text>".
template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

}  // namespace

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // The clock: the virtual clock of a headless run repeats.
  imports::trace(f, "getTimer"_s, utils::getTimer(f));
  imports::trace(f, "a"_s, int32_t(1), pc::Value::null());
  imports::trace(f, "escape"_s, utils::escapeMultiByte(f, f.str("a b/\u00e9"_s)));
  imports::trace(f, "unescape"_s, utils::unescapeMultiByte(f, f.str("%41%42c%G1d%4"_s)));
  // Definitions: a dot and a double colon name the same class.
  pc::Value dotted = utils::getDefinitionByName(f, f.str("glint.system.Security"_s));
  pc::Value colons = utils::getDefinitionByName(f, f.str("glint.system::Security"_s));
  imports::trace(f, "definition"_s, dotted, dotted.word() == colons.word());
  imports::trace(f, "vector"_s, utils::getDefinitionByName(f, f.str("Vector.<String>"_s)));
  traced(f, "unknown"_s, [&] { utils::getDefinitionByName(f, f.str("tq.nowhere.Thing"_s)); });
  // The root classes' prototypes, read through the getter every class
  // object inherits: each is on the chain of what it heads.
  pc::Value objectClass = f.getDefinition("Object"_n);
  pc::Value classClass = f.getDefinition("Class"_n);
  imports::trace(f, "prototypes"_s, f.call(f.get(objectClass, "prototype"_n), "isPrototypeOf"_n, self),
                 f.call(f.get(classClass, "prototype"_n), "isPrototypeOf"_n, objectClass));
  // Random bytes: nothing for 0, at most 1024.
  imports::trace(f, "random 0"_s, imports::glint_crypto::generateRandomBytes(f, 0));
  imports::trace(f, "random 1024"_s, f.get(imports::glint_crypto::generateRandomBytes(f, 1024), "length"_n));
  traced(f, "random 1025"_s, [&] { imports::glint_crypto::generateRandomBytes(f, 1025); });
  // An enumeration text differing in case only.
  traced(f, "blendMode"_s, [&] { tq::blendModeFromString(f.toplevel(), f.str("Normal"_s)); });
  // Navigation: a null request, then the refused scheme.
  traced(f, "navigate null"_s, [&] { imports::glint_net::navigateToURL(f, pc::Value::null()); });
  NN<builtin::Object> request = f.construct<builtin::Object>();
  f.set(request, "url"_n, "asfunction:x"_s);
  traced(f, "navigate asfunction"_s, [&] { imports::glint_net::navigateToURL(f, request); });
  // A digest is no navigation's; a header outside the simple ones is no
  // send's.
  f.set(request, "url"_n, "http://www.example.org/x"_s);
  f.set(request, "digest"_n, "ab"_s);
  traced(f, "navigate digest"_s, [&] { imports::glint_net::navigateToURL(f, request); });
  f.set(request, "digest"_n, pc::Value::null());
  NN<builtin::Object> header = f.construct<builtin::Object>();
  f.set(header, "name"_n, "X-Custom"_s);
  f.set(header, "value"_n, "1"_s);
  NN<builtin::Array> headers = f.construct<builtin::Array>();
  f.call(pc::Value::ofObject(headers.p), "push"_n, header);
  f.set(request, "requestHeaders"_n, headers);
  traced(f, "send header"_s, [&] { imports::glint_net::sendToURL(f, request); });
  // A simple header to this application's own folder passes the
  // permission check (application content) and is sent.
  f.set(header, "name"_n, "Accept"_s);
  f.set(header, "value"_n, "text/plain"_s);
  f.set(request, "url"_n, "app:/nothing.txt"_s);
  traced(f, "send simple header"_s, [&] {
    imports::glint_net::sendToURL(f, request);
    imports::trace(f, "send simple header sent"_s);
  });
  // URL variables: decoded, then written back.
  NN<api::glint_net::URLVariables> variables =
      f.construct<api::glint_net::URLVariables>(f.str("name=a%20b&n=1"_s));
  imports::trace(f, "variables"_s, variables.toString(), f.get(variables, "name"_n));
  imports::trace(f, "sandboxType"_s, f.classOf<api::glint_system::Security>().sandboxType());
  // No page hosts the player; the root's own script-3 content may switch
  // script-2 loading off.
  NN<api::glint_system::Security::Class> security = f.classOf<api::glint_system::Security>();
  imports::trace(f, "pageDomain"_s, security.pageDomain());
  traced(f, "disableScript2Loading"_s, [&] {
    security.set_disableScript2Loading(true);
    imports::trace(f, "disableScript2Loading"_s, security.disableScript2Loading());
  });
  // Loading contexts: application content imports no code by default.
  NN<api::glint_system::LoaderContext> context = f.construct<api::glint_system::LoaderContext>();
  imports::trace(f, "loaderContext"_s, context.allowCodeImport(), context.imageDecodingPolicy(),
                 context.checkPolicyFile());
  context.set_allowLoadBytesCodeExecution(true);
  imports::trace(f, "allowLoadBytesCodeExecution"_s, context.allowCodeImport());
  NN<api::glint_system::JPEGLoaderContext> jpeg =
      f.construct<api::glint_system::JPEGLoaderContext>(0.5, true);
  imports::trace(f, "jpegLoaderContext"_s, jpeg.deblockingFilter(), jpeg.checkPolicyFile());
  imports::trace(f, "ime"_s, f.classOf<api::glint_system::IME>().isSupported(),
                 f.classOf<api::glint_system::IME>().conversionMode());
  traced(f, "allowDomain"_s, [&] { f.classOf<api::glint_system::Security>().allowDomain(); });
  // Memory figures move from run to run: only whether they agree.
  NN<api::glint_system::System::Class> system = f.classOf<api::glint_system::System>();
  imports::trace(f, "memory"_s, system.totalMemory() > 0 && double(system.totalMemory()) == system.totalMemoryNumber(),
                 system.freeMemory() >= 0);
  // The IME object (one, made on first use), the clipboard's null check,
  // the collection request and a null XML to dispose; the composition
  // calls do nothing here.
  NN<api::glint_system::IME> ime = f.deref(system.ime());
  imports::trace(f, "system ime"_s, f.strictEquals(ime, system.ime()), system.containsDebugInfo());
  traced(f, "setClipboard null"_s, [&] { system.setClipboard(nullptr); });
  system.pauseForGCIfCollectionImminent(0.1);
  system.disposeXML(pc::ObjectHandle{});
  system.set_poisonStrings(false);
  NN<api::glint_system::IME::Class> imes = f.classOf<api::glint_system::IME>();
  imes.setCompositionString(f.str("kana"_s));
  imes.doConversion();
  imes.compositionSelectionChanged(1, 3);
  imes.compositionAbandoned();
  // The player's own capabilities record, one getter of each table.
  NN<api::glint_system::Capabilities::Class> caps = f.classOf<api::glint_system::Capabilities>();
  imports::trace(f, "capabilities flags"_s, caps.isEmbeddedInParchment(), caps.hasEmbeddedVideo(),
                 caps.avHardwareDisable(), caps.hasAccessibility(), caps.hasAudioEncoder(), caps.hasMP3(),
                 caps.hasScreenBroadcast(), caps.hasScreenPlayback(), caps.hasStreamingAudio(),
                 caps.hasStreamingVideo(), caps.hasVideoEncoder(), caps.localFileReadDisable(), caps.hasIME(),
                 caps.supports32BitProcesses(), caps.supports64BitProcesses(), caps.hasPrinting());
  imports::trace(f, "capabilities texts"_s, caps.cpuArchitecture(), caps.screenColor(), caps.maxLevelIDC(),
                 caps.cpuAddressSize(), caps._internal());
  // The server string the player keeps from the same record.
  imports::trace(f, "capabilities serverString"_s, caps.serverString());
  // The process's private pages; CPU time only for the maker's own hosts.
  imports::trace(f, "privateMemory"_s, system.privateMemory() > 0, system.processCPUUsage());
  // Tool hooks: the authoring commands always refuse.
  traced(f, "TQExecute"_s, [&] { imports::kelvo_utils::TQExecute(f, f.str("x"_s)); });
  imports::trace(f, "watson"_s, imports::watson(f, 1));
  // Without GLINT_ENABLE_EXIT the player refuses to end the process.
  traced(f, "exit"_s, [&] { f.classOf<api::glint_system::System>().exit(3); });
  // Definition domains: a new handle per read, lookups in this movie's
  // domain, its definitions, a child that shows its parent but owns no content yet.
  NN<api::glint_system::ApplicationDomain::Class> domains = f.classOf<api::glint_system::ApplicationDomain>();
  api::glint_system::ApplicationDomain current = domains.currentDomain();
  imports::trace(f, "domain"_s, current.p == domains.currentDomain().p, f.deref(current).parentDomain(),
                 f.deref(current).getDefinition(f.str("tq.systemdoc.Doc"_s)),
                 f.deref(current).hasDefinition(f.str("tq.nowhere.Thing"_s)));
  // The movie's four classes, in no fixed order.
  const pc::Value names = f.deref(current).getQualifiedDefinitionNames();
  const pc::Value listed[] = {f.call(names, "indexOf"_n, "tq.systemdoc::Doc"_s),
                              f.call(names, "indexOf"_n, "tq.systemdoc::SamplerDoc"_s),
                              f.call(names, "indexOf"_n, "tq.systemdoc::SamplingDoc"_s),
                              f.call(names, "indexOf"_n, "tq.systemdoc::CodePageDoc"_s)};
  bool all = true;
  for (const pc::Value& at : listed) all = all && f.toNumber(at) >= 0;
  imports::trace(f, "definitions"_s, f.get(names, "length"_n), all);
  NN<api::glint_system::ApplicationDomain> child = f.construct<api::glint_system::ApplicationDomain>(current);
  imports::trace(f, "child domain"_s, child.parentDomain().isNull(), child.getDefinition(f.str("tq.systemdoc.Doc"_s)));
  traced(f, "domainMemory 1023"_s, [&] {
    pc::Value bytes = imports::glint_crypto::generateRandomBytes(f, 1023);
    f.deref(current).set_domainMemory(pc::handleOf<pc::ObjectHandle>(f.derefObject(bytes)));
  });
  // The proxy of a bridged function: copies in, the call, the copy out.
  NN<api::glint_system::Security::Class> bridge = f.classOf<api::glint_system::Security>();
  pc::Value max = f.get(f.getDefinition("Math"_n), "max"_n);
  // The sides are named by an object of each (here both this movie's).
  pc::Value side = f.getDefinition("Math"_n);
  pc::Value proxy = bridge.createSandboxBridgeProxyFunction(max, pc::Value::null(), side, side);
  imports::trace(f, "proxy"_s, f.callValue(proxy, pc::Value::null(), int32_t(2), int32_t(9), int32_t(4)));
  // Without a side to copy into or from, nothing crosses: null.
  pc::Value sideless = bridge.createSandboxBridgeProxyFunction(max, pc::Value::null(), pc::Value::null(), pc::Value::null());
  imports::trace(f, "proxy sideless"_s, f.callValue(sideless, pc::Value::null(), int32_t(2), int32_t(9)));
  pc::Value broken = bridge.createSandboxBridgeProxyFunction(pc::Value::null(), pc::Value::null(), pc::Value::null(),
                                                             pc::Value::null());
  traced(f, "proxy null"_s, [&] { f.callValue(broken, pc::Value::null(), int32_t(1)); });
  imports::trace(f, "dropActions"_s, f.classOf<api::glint_desktop::NativeDragActions>().COPY(),
                 f.classOf<api::glint_desktop::NativeDragActions>().NONE());
  // A shape made here stands on the movie's reserved empty-shape character
  // (a movie that took that id for something else is refused: 2136).
  traced(f, "shape"_s, [&] {
    NN<api::glint_display::Shape> shape = f.construct<api::glint_display::Shape>();
    imports::trace(f, "shape"_s, shape.graphics().isNull());
  });
  imports::trace(f, "done"_s);
}

// The sampler functions answer their neutral values (the player's cores
// have no sampler); the trace switch acts only with a debugger there.
void SamplerDoc_ctor(pc::FrameOf<SamplerDoc>& f, NN<SamplerDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  namespace sampler = imports::glint_sampler;
  const pc::Value me = pc::Value::ofObject(self.p);
  const pc::Value traceFunction = f.getDefinition("trace"_n);
  const pc::Value closure = f.get(me, "toString"_n);
  imports::trace(f, "count"_s, sampler::getSampleCount(f));
  imports::trace(f, "sizes"_s, sampler::getSize(f, pc::Value::of(int32_t(3))), sampler::getSize(f, pc::Value::of(true)),
                 sampler::getSize(f, pc::Value::undefined()), sampler::getSize(f, f.number(2.5)), sampler::getSize(f, me));
  sampler::startSampling(f);
  sampler::sampleInternalAllocs(f, true);
  sampler::setSamplerCallback(f, traceFunction);
  imports::trace(f, "started"_s, sampler::getSampleCount(f), sampler::getSamples(f));
  sampler::pauseSampling(f);
  sampler::clearSamples(f);
  sampler::stopSampling(f);
  imports::trace(f, "members"_s, sampler::getMemberNames(f, me), sampler::getMemberNames(f, me, true));
  const pc::Value x = pc::Value::of(f.str("x"_s));
  imports::trace(f, "counts"_s, sampler::getInvocationCount(f, me, x), sampler::getGetterInvocationCount(f, me, x),
                 sampler::getSetterInvocationCount(f, me, x), sampler::isGetterSetter(f, me, x));
  imports::trace(f, "closures"_s, sampler::getLexicalScopes(f, traceFunction), sampler::getSavedThis(f, closure),
                 sampler::getMasterString(f, f.str("abc"_s)));
  // The listener level, then the listener: a function, a text, null.
  auto trace = f.classOf<api::glint_trace::Trace>();
  trace.setLevel(4, 2);
  imports::trace(f, "levels"_s, trace.getLevel(), trace.getLevel(1), trace.getLevel(2));
  trace.setLevel(0, 2);
  // The output level: method entries reach the console while it is 1.
  trace.setLevel(1, 1);
  f.call(me, "toString"_n);
  trace.setLevel(0, 1);
  trace.setListener(traceFunction);
  imports::trace(f, "listener"_s, pc::Value(trace.getListener()).word() == traceFunction.word());
  // At level 2 the listener hears each method entry with its arguments
  // (the trace function as listener: one line each).
  trace.setLevel(2, 2);
  imports::glint_utils::escapeMultiByte(f, f.str("a b"_s));
  trace.setLevel(0, 2);
  traced(f, "listener text"_s, [&] { trace.setListener(x); });
  trace.setListener(pc::Value::null());
  imports::trace(f, "listener null"_s, trace.getListener());
  auto xmlui = f.classOf<api::kelvo_utils::XMLUI>();
  traced(f, "XMLUI getProperty"_s, [&] { xmlui.getProperty(f.str("a"_s)); });
  traced(f, "XMLUI setProperty"_s, [&] { xmlui.setProperty(f.str("a"_s), f.str("b"_s)); });
  traced(f, "XMLUI accept"_s, [&] { xmlui.accept(); });
  traced(f, "XMLUI cancel"_s, [&] { xmlui.cancel(); });
}

int32_t SamplingDoc_get_x2(pc::FrameOf<SamplingDoc>&, NN<SamplingDoc>) { return 2; }
void SamplingDoc_set_x2(pc::FrameOf<SamplingDoc>&, NN<SamplingDoc>, int32_t) {}
void SamplingDoc_m(pc::FrameOf<SamplingDoc>&, NN<SamplingDoc>) {}
void fn_sampledTwice(pc::Frame&, pc::Value) {}

void SamplingDoc_ctor(pc::FrameOf<SamplingDoc>& f, NN<SamplingDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  namespace sampler = imports::glint_sampler;
  const pc::Value me = pc::Value::ofObject(self.p);
  imports::trace(f, "count"_s, sampler::getSampleCount(f));
  imports::trace(f, "sizes"_s, sampler::getSize(f, pc::Value::of(int32_t(3))), sampler::getSize(f, pc::Value::of(true)),
                 sampler::getSize(f, pc::Value::undefined()), sampler::getSize(f, f.number(2.5)),
                 sampler::getSize(f, pc::Value::null()), sampler::getSize(f, me) > 4,
                 sampler::getSize(f, pc::Value::of(f.str("abc"_s))) > 4);
  // XML is measured with what it holds: a child counts the whole tree it
  // sits in, the list of its sixty children that tree once.
  std::string text = "<a>";
  for (int i = 0; i < 60; ++i) text += "<c/>";
  text += "</a>";
  const pc::Value bigText = pc::Value::of(f.core()->newStringUTF8(text.data(), int32_t(text.size())));
  const pc::Value xmlClass = f.getDefinition("XML"_n);
  const pc::Value big = f.construct(xmlClass, bigText);
  const pc::Value small = f.construct(xmlClass, "<a><c/></a>"_s);
  const pc::Value bigChild = f.getIndex(f.get(big, "c"_n), 0);
  const pc::Value children = f.get(big, "c"_n);
  const double childSize = sampler::getSize(f, bigChild);
  imports::trace(f, "xml sizes"_s, childSize > sampler::getSize(f, f.getIndex(f.get(small, "c"_n), 0)) + 960,
                 sampler::getSize(f, children) < 2 * childSize);
  // Objects made while sampling: each a typed new-object sample naming it
  // (while it lives) and its class.
  sampler::startSampling(f);
  const pc::Value made = pc::Value::ofObject(f.construct<api::glint_display::Sprite>().p);
  const pc::Value madeXml = f.construct(xmlClass, bigText);
  sampler::pauseSampling(f);
  const double stored = sampler::getSampleCount(f);
  imports::trace(f, "stored"_s, stored > 0);
  pc::Value samples = sampler::getSamples(f);
  if (!samples.isObject()) {
    imports::trace(f, "no samples"_s, samples);
    return;
  }
  tq::ScriptObject* it = f.derefObject(samples);
  int32_t seen = 0;
  for (int32_t i = it->nextNameIndex(0); i > 0; i = it->nextNameIndex(i)) {
    ++seen;
    const pc::Value s = pc::Value::fromWord(it->nextValue(i));
    // A sample's live object is measured as getSize measures it; made
    // inside the XML native, its stack starts with that named frame (no
    // name or file, its name's number as the script id).
    if (f.is<api::glint_sampler::NewObjectSample>(s) && f.get(s, "object"_n).word() == madeXml.word()) {
      const pc::Value stack = f.get(s, "stack"_n);
      const pc::Value native = f.getIndex(stack, 0);
      imports::trace(f, "made xml"_s, f.get(s, "type"_n), f.toNumber(f.get(s, "size"_n)) == sampler::getSize(f, madeXml),
                     f.toNumber(f.get(s, "size"_n)) > 960, f.get(stack, "length"_n), f.get(native, "name"_n),
                     f.get(native, "file"_n), f.toNumber(f.get(native, "scriptID"_n)) > 0,
                     f.get(f.getIndex(stack, uint32_t(f.toNumber(f.get(stack, "length"_n))) - 1), "name"_n));
    }
    if (!f.is<api::glint_sampler::NewObjectSample>(s) || f.get(s, "object"_n).word() != made.word()) continue;
    const pc::Value stack = f.get(s, "stack"_n);
    const pc::Value top = f.getIndex(stack, 0);
    imports::trace(f, "made"_s, f.get(s, "type"_n), f.get(s, "id"_n).word() != pc::Value::of(int32_t(0)).word(),
                   f.toNumber(f.get(s, "size"_n)) > 0, f.get(stack, "length"_n), f.get(top, "name"_n),
                   f.get(top, "file"_n), f.get(top, "line"_n), f.get(top, "scriptID"_n));
  }
  imports::trace(f, "enumerated"_s, seen > 0 && double(seen) <= stored, pc::Value::fromWord(it->nextName(1)));
  // Clearing ends an enumeration that is running.
  pc::Value again = sampler::getSamples(f);
  tq::ScriptObject* it2 = f.derefObject(again);
  const int32_t first = it2->nextNameIndex(0);
  sampler::clearSamples(f);
  imports::trace(f, "cleared"_s, first, it2->nextNameIndex(first));
  sampler::stopSampling(f);
  imports::trace(f, "stopped"_s, sampler::getSampleCount(f), sampler::getSamples(f));
  // Members: a QName for each binding, this class's first.
  pc::Value names = sampler::getMemberNames(f, me);
  tq::ScriptObject* ni = f.derefObject(names);
  String* firstNames = f.str(""_s);
  int32_t total = 0;
  for (int32_t i = ni->nextNameIndex(0); i > 0; i = ni->nextNameIndex(i)) {
    const pc::Value q = pc::Value::fromWord(ni->nextValue(i));
    if (total++ < 3) firstNames = f.concat(f.concat(firstNames, f.toString(q)), f.str(" "_s));
  }
  imports::trace(f, "members"_s, total > 10, firstNames, pc::Value::fromWord(ni->nextName(1)));
  // Invocation counts and accessors.
  const pc::Value qnameClass = f.getDefinition("QName"_n);
  const pc::Value qm = f.construct(qnameClass, f.str(""_s), f.str("m"_s));
  const pc::Value qx = f.construct(qnameClass, f.str(""_s), f.str("x2"_s));
  f.call(me, "m"_n);
  f.call(me, "m"_n);
  f.get(me, "x2"_n);
  f.set(me, "x2"_n, pc::Value::of(int32_t(5)));
  f.set(me, "x2"_n, pc::Value::of(int32_t(6)));
  imports::trace(f, "counts"_s, sampler::getInvocationCount(f, me, qm), sampler::getGetterInvocationCount(f, me, qx),
                 sampler::getSetterInvocationCount(f, me, qx), sampler::getGetterInvocationCount(f, me, qm));
  // A package function, named without an object: found among the
  // definitions of the caller's domain; a name nothing defines counts -1.
  const pc::Value twice = f.getDefinition("tq.systemdoc::sampledTwice"_n);
  f.callValue(twice, pc::Value::null());
  f.callValue(twice, pc::Value::null());
  const pc::Value qTwice = f.construct(qnameClass, f.str("tq.systemdoc"_s), f.str("sampledTwice"_s));
  const pc::Value qNone = f.construct(qnameClass, f.str("tq.systemdoc"_s), f.str("nowhere"_s));
  imports::trace(f, "package counts"_s, sampler::getInvocationCount(f, pc::Value::null(), qTwice),
                 sampler::getInvocationCount(f, pc::Value::undefined(), qNone));
  imports::trace(f, "accessors"_s, sampler::isGetterSetter(f, me, qx), sampler::isGetterSetter(f, me, qm));
  traced(f, "accessor of a number"_s, [&] { sampler::isGetterSetter(f, pc::Value::of(int32_t(1)), qx); });
  traced(f, "accessor without a name"_s, [&] { sampler::isGetterSetter(f, me, pc::Value::null()); });
  // Closures: the bound receiver and the captured scopes.
  const pc::Value closure = f.get(me, "m"_n);
  pc::Value scopes = pc::Value::ofObject(sampler::getLexicalScopes(f, closure).p);
  imports::trace(f, "closure"_s, sampler::getSavedThis(f, closure).word() == me.word(),
                 scopes.isNull() ? pc::Value::of(int32_t(-1)) : f.get(scopes, "length"_n),
                 sampler::getSavedThis(f, f.getDefinition("trace"_n)));
  const pc::Value whole = pc::Value::of(f.str("abcdefghijklmnopqrstuvwxyz"_s));
  const pc::Value part = f.call(whole, "substr"_n, pc::Value::of(int32_t(2)), pc::Value::of(int32_t(20)));
  imports::trace(f, "master"_s, sampler::getMasterString(f, f.toString(part)), sampler::getMasterString(f, f.str("abc"_s)));
}

// Each charset: the text written, the bytes it became (hex) and the text
// read back; an unknown name writes nothing and reads "". Then the system
// code page's decoding of an escaped byte under useCodePage.
void CodePageDoc_ctor(pc::FrameOf<CodePageDoc>& f, NN<CodePageDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  const char* const charsets[] = {"windows-1252", "ISO-8859-1", "shift_jis", "euc-kr", "unicodeFFFE", "utf-8",
                                  "no-such-charset"};
  for (const char* charset : charsets) {
    pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
    pc::Value name = pc::Value::of(f.core()->newStringLatin1(charset));
    f.call(bytes, "writeMultiByte"_n, f.str("caf\xc3\xa9 \xe2\x82\xac \xe6\x97\xa5"_s), name);
    const uint32_t length = f.toUint32(f.get(bytes, "length"_n));
    std::string hex;
    for (uint32_t i = 0; i < length; ++i) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      const uint32_t b = f.toUint32(f.getIndex(bytes, i));
      hex += kDigits[(b >> 4) & 15];
      hex += kDigits[b & 15];
    }
    f.set(bytes, "position"_n, int32_t(0));
    pc::Value back = f.call(bytes, "readMultiByte"_n, int32_t(length), name);
    imports::trace(f, name, f.core()->newStringLatin1(hex.c_str()), back);
  }
  auto system = f.classOf<api::glint_system::System>();
  system.set_useCodePage(true);
  imports::trace(f, "system code page"_s, utils::unescapeMultiByte(f, f.str("%41%E9"_s)));
  system.set_useCodePage(false);
  imports::trace(f, "utf-8"_s, utils::unescapeMultiByte(f, f.str("%41%C3%A9"_s)));
}

}  // namespace systemdoc::impl
