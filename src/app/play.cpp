// tq-play: the first-light driver. Starts the runtime with the headless
// platform player, loads the root movie from a bundle folder through the
// local URL stream, the URL loader and the movie loading layer
// (CorePlayer::loadMovie), and steps frames at 60 Hz on a virtual clock,
// printing frame numbers, trace lines and error reports. Its command line
// (play_options.h; `tq-play --help`):
//
//   tq-play [--headless] [--window] [--capture-dir D [--size WxH] [--scale-mode M]] [--frames N]
//           [--storage DIR] [--interval MS] [--action-log] [--scenario S] <bundle-dir> <app:-url>
//
// "app:/" URLs resolve inside the bundle folder, "app-storage:/" URLs inside
// the storage folder (netbase/loader/folder_mapper.h); a URL that leaves its
// folder, by its text or through links, is refused with the loader's
// security error. The player always has its screen (the display list and
// the stage render pass, player/display/player_stage): script sees the same
// display objects whether or not frames are kept. With --capture-dir every
// presented frame is written to D as
// frame_00000.png, frame_00001.png, ... at the movie's own size, or at W x H
// pixels under scale mode M (show-all, no-border, exact-fit, no-scale);
// without it (and without --window) frames are painted into memory only. --window
// shows the presented frames in an SDL2 window as they are made, one step
// per 1/60 s of wall time; closing it ends the run. It takes no input.
// --scenario S plays the input of a scenario file (standin/host/scenario.h:
// "at MS" on the virtual clock or "frame N" after the N-th presented frame;
// touches in capture pixels, the first one the mouse; keys by HID usage
// code; captures of the presented screen into the capture folder;
// app/play_scenario.h). A malformed file stops the run before loading
// (exit 2); a failed capture makes the exit code 1; "quit" ends the run;
// "dialog" lines answer the file dialogs in turn (each unanswered one ends
// cancelled).
// --image-memory prints the image memory tracker's totals whenever they
// change after a step (decoded bitmaps, mip levels and cached surfaces
// register there and are purged when unused). --action-log prints, after each step, one line per action record the
// player delivered to its recording executor ("action init _level0 event -1
// offset 40 length 9 scope 1"; scopes numbered by first appearance), and at
// the end how many the ring dropped, if any.
#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/library/api_library.h"
#include "api/library/files/script2_file_reference.h"
#include "api/library/text/script2_style_sheet.h"
#include "api/library/text/script2_text_format.h"
#include "api/library/text/script2_text_field.h"
#include "api/library/media/script2_microphone.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "app/app_shared_objects.h"
#include "app/audio_capture.h"
#include "app/play_descriptor.h"
#include "ios/app/app_descriptor.h"
#include "ios/clipboard/pasteboard_clipboard.h"
#include "ios/media/media_manager.h"
#include "ios/permissions/platform_permissions.h"
#include "ios/app/ios_platform_player.h"
#include "app/play_options.h"
#include "app/play_scenario.h"
#include "app/script2_programs.h"
#include "diagnostics/debugger/player_debug_session.h"
#include "diagnostics/player_telemetry/player_telemetry.h"
#include "ios/audio_session/audio_session.h"
#include "ios/eagl_surface/eagl_surface.h"
#include "ios/screens/device_screens.h"
#include "ios/url_stream/local_stream.h"
#include "media/stream/script2_net_stream.h"
#include "net/localconnection/local_connection_hub.h"
#include "media/stream/script_streams.h"
#include "media/video/stored_video_decoders.h"
#include "media/video/yuv_frame.h"
#include "netbase/loader/folder_mapper.h"
#include "netbase/loader/special_consumers.h"
#include "player/core/player/url_loading.h"
#include "net/rtmfp/glue/rtmfp_transport.h"
#include "net/netconnection/player_remoting_poster.h"
#include "net/netconnection/remote_shared_objects.h"
#include "net/netconnection/script2_net_connection.h"
#include "net/netconnection/script2_shared_objects.h"
#include "netbase/security/context_table.h"
#include "net/netconnection/script_connections.h"
#include "net/script2xml/script2_xml.h"
#include "net/xmlsocket/script2_xml_socket.h"
#include "platform/files/platform_file_system.h"
#include "platform/time/clock.h"
#include "ios/text_input/ct_stage_text.h"
#include "render/gles/gl_renderer.h"
#include "render/gles/glyph_atlas.h"
#include "ios/text_input/stage_pan.h"
#include "ios/text_input/field_pasteboard.h"
#include "ios/text_input/text_edit_controller.h"
#include "player/core/player/player_sound.h"
#include "sound/mixer/sound_mixer_output.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/script2_loads.h"
#include "player/core/player/url_requests.h"
#include "render/raster/render_surface.h"
#include "stage/list/display_node.h"
#include "player/script2/clip_operations.h"
#include "player/script2/geometry_objects.h"
#include "player/script2/render_property_handlers.h"
#include "player/script2/stage_clip_tree.h"
#include "text/fields/static_text_reader.h"
#include "player/script2/variables_natives.h"
#include "script2/core/coerce.h"
#include "script2/core/lookup.h"
#include "script2/core/paths.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/shared_tracking.h"
#include "player/core/runtime/app_runtime.h"
#include "player/display/player_stage/player_stage.h"
#include "net/amf/script3_amf0.h"
#include "net/amf/shared_object_body_codec.h"
#include "player/script/player_script_core.h"
#include "standin/audiotoolbox/audio_queue.h"
#include "standin/audiotoolbox/microphone_input.h"
#include "media/camera/camera_host.h"
#include "media/camera/device_cameras.h"
#include "media/camera/script2_camera.h"
#include "standin/avfoundation/capture.h"
#include "standin/cfnetwork/url_session.h"
#include "standin/foundation/bundle.h"
#include "standin/host/capture.h"
#include "standin/host/device_profile.h"
#include "standin/host/host_clock.h"
#include "standin/host/scenario.h"
#include "standin/uikit/authorization.h"
#include "standin/uikit/photo_library.h"
#include "standin/host/window.h"
#include "ios/web_view/web_view_host_services.h"
#include "standin/corefoundation/run_loop.h"
#include "storage/files/script_file_services.h"
#include "storage/shared_objects/player_shared_objects.h"
#include "storage/sql/script_sql_services.h"
#include "storage/zip/script_zip_services.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/pc/record.h"

namespace testdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace vecl::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace veclprobe::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace firstlight::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace systemdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace workerdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace streamdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace netcdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace sockdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace xmldoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace serverdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace loaderdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace loaderpeer::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace htmlcontent::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace netmondoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace mediadoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace tlsdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace renderdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace xformdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace projdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace cubedoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace svideodoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace camdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace vtexdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace ctx3ddoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace stagetextdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace dispdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace textdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace drawdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace sounddoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace telemetrydoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace geomdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace bmpdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace bmpdrawdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace netdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace eventsdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace sodoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace game::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace gamedocs::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace webdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace clipdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace miscdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace micdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace sensordoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace desktopdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace filesdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace sqldoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace filerefdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace navdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace globdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace {

using namespace tq;

// An operation of the script-2 SharedObject class's native entry (at most
// four arguments, held on the stack).
script2::Script2Value script2SharedObjectOp(script2::Script2Runtime& rt, uint32_t method,
                                            const script2::Script2Value& self,
                                            std::initializer_list<script2::Script2Value> args) {
  script2::Script2Value argv[4];
  int32_t argc = 0;
  for (const script2::Script2Value& a : args)
    if (argc < 4) argv[argc++] = a;
  script2::Script2Value fn;
  script2::makeNativeFunction(rt, netconnection::kScript2SharedObjectClass, method, false, &fn);
  if (!fn.object()) return script2::Script2Value();
  return script2::callNativeFunction(rt, fn.object(), self, argv, argc, false);
}

// As the class's getLocal: the live object NAME, else a new one (undefined
// when it is refused); same tells whether a second find gives it again.
script2::Script2Value script2SharedObjectNamed(script2::Script2Runtime& rt, const std::string& name, bool* same) {
  const script2::Script2Value nameValue = script2::Script2Value::fromCString(rt, name.c_str(), 8);
  auto find = [&] {
    return script2SharedObjectOp(rt, netconnection::kScript2SoFindLocal, script2::Script2Value(),
                                 {nameValue, script2::Script2Value::null(), script2::Script2Value::fromBoolean(false)});
  };
  script2::Script2Value so = find();
  if (!so.isObject()) {
    so = script2::Script2Value::newObject(rt);
    const script2::Script2Value made =
        script2SharedObjectOp(rt, netconnection::kScript2SoCreateLocal, script2::Script2Value(),
                              {so, nameValue, script2::Script2Value::null(), script2::Script2Value::fromBoolean(false)});
    if (!script2::toBoolean(rt, made)) return script2::Script2Value();
  }
  if (same) *same = find().object() == so.object();
  return so;
}

// --script2-shared-object NAME: once the root movie runs, the script-2
// SharedObject class's native entry finds or makes the local object NAME
// (as the class's getLocal does), finds it again, adds one to its data's "count", flushes and
// prints what it read and answered, then stores the count as "unflushed"
// without a flush; the script-2 global System's onStatus prints what it
// hears (a refused object).
void script2SharedObjectStep(CorePlayer* player, const std::string& name) {
  script2::Script2Runtime& rt = player->script2();
  SecurityContextScope scope(player->securityContexts(), player->rootSecurityContext());
  script2::Script2Object* global = player->globalObject(true);
  if (!global) return;
  script2::Script2Value system = script2::Script2Value::newObject(rt);
  script2::Script2Object* onStatus = script2::Script2Object::create(rt);
  script2::Script2Value holdStatus = script2::Script2Value::fromObject(rt, onStatus);
  onStatus->setNativeDispatcher([](script2::NativeCallRecord* r) {
    script2::Script2Object* info = r->arg(0).isObject() ? r->arg(0).object() : nullptr;
    auto field = [&](const char* n) {
      script2::Script2Member* m = info ? info->findMemberByCString(n) : nullptr;
      char* t = m ? script2::toCString(*r->rt, script2::Script2Value::fromWord(m->value.word())) : nullptr;
      std::string out = t ? t : "-";
      std::free(t);
      return out;
    };
    std::printf("script-2 System.onStatus %s %s %s\n", field("code").c_str(), field("level").c_str(),
                field("description").c_str());
  });
  system.object()->setMemberByName("onStatus", holdStatus);
  global->setMemberByName("System", system);
  auto op = [&](uint32_t method, const script2::Script2Value& self,
                std::initializer_list<script2::Script2Value> args) {
    return script2SharedObjectOp(rt, method, self, args);
  };
  auto text = [&](const script2::Script2Value& v) {
    return script2::toText(rt, v);
  };
  bool same = false;
  script2::Script2Value so = script2SharedObjectNamed(rt, name, &same);
  if (!so.isObject()) {
    std::printf("script-2 shared object %s: not created\n", name.c_str());
    return;
  }
  script2::Script2Member* dm = so.object()->findMemberByCString("data");
  script2::Script2Object* data = dm ? script2::Script2Value::fromWord(dm->value.word()).object() : nullptr;
  if (!data) return;
  script2::Script2Member* cm = data->findMemberByCString("count");
  const script2::Script2Value before = cm ? script2::Script2Value::fromWord(cm->value.word()) : script2::Script2Value();
  const double count = cm ? script2::script2ToNumber(rt, before) : 0;
  script2::Script2Member* um = data->findMemberByCString("unflushed");
  const std::string unflushed = um ? text(script2::Script2Value::fromWord(um->value.word())) : "undefined";
  data->setNumberMember("count", count + 1);
  const std::string flushed = text(op(netconnection::kScript2SoFlush, so, {}));
  const std::string size = text(op(netconnection::kScript2SoSize, so, {}));
  SecurityContext* root = player->rootSecurityContext();
  const char* rootUrl = root ? root->rootUrl().url.text() : nullptr;
  const std::string usage = text(op(netconnection::kScript2SoDiskUsage, script2::Script2Value(),
                                    {script2::Script2Value::fromCString(rt, rootUrl ? rootUrl : "", 8)}));
  std::printf("script-2 shared object %s: read %s, unflushed %s, count %s, found again %s, flush %s, size %s, "
              "disk usage %s\n",
              name.c_str(), text(before).c_str(), unflushed.c_str(),
              text(script2::Script2Value::fromNumber(rt, count + 1)).c_str(), same ? "true" : "false", flushed.c_str(),
              size.c_str(), usage.c_str());
  // Set after the flush: the content's close writes it.
  data->setNumberMember("unflushed", count + 1);
}

// --script2-shared-list NAME: once the root movie runs, the script-2 local
// object NAME's data gets, by element, a list holding one object ({n: 1})
// at index 0 and is flushed, unless it holds one already; then the
// object's n is stored again (the same 1) and the object flushed. Prints
// "script-2 shared list NAME: made M, list held H, object held O, flush F"
// (H and O: the holders the change tracking knows of each).
void script2SharedListStep(CorePlayer* player, const std::string& name) {
  script2::Script2Runtime& rt = player->script2();
  SecurityContextScope scope(player->securityContexts(), player->rootSecurityContext());
  script2::Script2Value so = script2SharedObjectNamed(rt, name, nullptr);
  script2::Script2Member* dm = so.isObject() ? so.object()->findMemberByCString("data") : nullptr;
  script2::Script2Value data = dm ? script2::Script2Value::fromWord(dm->value.word()) : script2::Script2Value();
  if (!data.isObject()) {
    std::printf("script-2 shared list %s: not created\n", name.c_str());
    return;
  }
  // The data is a plain object (no length): its element 0 is the member "0".
  script2::Script2Member* lm = data.object()->findMemberByCString("0");
  script2::Script2Value list = lm ? script2::Script2Value::fromWord(lm->value.word()) : script2::Script2Value();
  const bool had = list.isObject() && list.object()->kind() == script2::kObjectArray;
  if (!had) {
    list = script2::Script2Value::newArray(rt);
    script2::Script2Value item = script2::Script2Value::newObject(rt);
    item.object()->setNumberMember("n", 1);
    list.object()->push(item);
    data.object()->setElement(0, list);
    script2SharedObjectOp(rt, netconnection::kScript2SoFlush, so, {});
  }
  script2::Script2Value item;
  if (!list.object()->getElement(0, &item) || !item.isObject()) return;
  item.object()->setNumberMember("n", 1);
  const script2::Script2Value flushed = script2SharedObjectOp(rt, netconnection::kScript2SoFlush, so, {});
  std::printf("script-2 shared list %s: made %s, list held %d, object held %d, flush %s\n", name.c_str(),
              had ? "false" : "true", script2::script2HolderCount(list.object()),
              script2::script2HolderCount(item.object()), script2::toBoolean(rt, flushed) ? "true" : "false");
}

// --script2-connect URI: once the root movie runs, a script-2 NetConnection
// object made by the global's class (kept as the root context's _global
// "tqConnection"; the class's prototype's connect) connects to
// URI with "extra" after it; its onStatus prints "script-2
// NetConnection.onStatus CODE LEVEL DESCRIPTION" (over "rtmfp:" a success
// adds "script-2 NetConnection.peer NEARID FARID nonces NEAR FAR", "-" for none, and a
// serverless one ends the run there). Its first success calls
// "echo" ("ping") with a responder whose onResult prints "script-2
// NetConnection.onResult VALUE" and then calls "drop". A remoting gateway
// (an http or https URI) answers no connect: the connection calls
// "svc.add" (1, 2) at once with that responder, and the answer calls
// "svc.http500" instead of "drop", whose failure reaches onStatus. The run
// ends (an orderly exit, code 0) once the connection has ended: closed,
// failed or rejected. Frames pass on the virtual clock far faster than a
// server answers, so a run bounded by frames alone could end before the
// server's close arrived.
script2::Script2Value script2ConnectionOp(script2::Script2Runtime& rt, uint32_t method,
                                          const script2::Script2Value& self,
                                          std::initializer_list<script2::Script2Value> args) {
  script2::Script2Value fn;
  script2::makeNativeFunction(rt, netconnection::kScript2NetConnectionClass, method, false, &fn);
  std::vector<script2::Script2Value> list(args);
  return fn.isObject() ? script2::callNativeFunction(rt, fn.object(), self, list.data(), int32_t(list.size()),
                                                     false)
                       : script2::Script2Value();
}

std::string script2MemberText(script2::Script2Runtime& rt, script2::Script2Object* o, const char* name) {
  script2::Script2Member* m = o ? o->findMemberByCString(name) : nullptr;
  char* t = m ? script2::toCString(rt, script2::Script2Value::fromWord(m->value.word())) : nullptr;
  std::string out = t ? t : "-";
  std::free(t);
  return out;
}

// The responder of --script2-connect's calls: its onResult prints the
// answer and then calls "drop" (a server) or "svc.http500" (a gateway).
script2::Script2Value script2ConnectResponder(script2::Script2Runtime& rt, const script2::Script2Value& nc) {
  script2::Script2Value responder = script2::Script2Value::newObject(rt);
  responder.object()->setMemberByName("nc", nc);
  script2::Script2Object* onResult = script2::Script2Object::create(rt);
  script2::Script2Value holdResult = script2::Script2Value::fromObject(rt, onResult);
  onResult->setNativeDispatcher([](script2::NativeCallRecord* r) {
    script2::Script2Runtime& rt = *r->rt;
    char* t = script2::toCString(rt, r->arg(0));
    std::printf("script-2 NetConnection.onResult %s\n", t ? t : "-");
    std::free(t);
    std::fflush(stdout);
    script2::Script2Object* self = r->self.isObject() ? r->self.object() : nullptr;
    script2::Script2Member* m = self ? self->findMemberByCString("nc") : nullptr;
    if (!m) return;
    const script2::Script2Value nc = script2::Script2Value::fromWord(m->value.word());
    const bool gateway = script2MemberText(rt, nc.isObject() ? nc.object() : nullptr, "uri").rfind("http", 0) == 0;
    script2ConnectionOp(rt, netconnection::kScript2NcCall, nc,
                        {script2::Script2Value::fromCString(rt, gateway ? "svc.http500" : "drop", 10)});
  });
  responder.object()->setMemberByName("onResult", holdResult);
  return responder;
}

// --script2-xmlsocket HOST:PORT: once the root movie runs, a script-2
// XMLSocket object (kept as the root context's _global "tqXmlSocket")
// connects to HOST:PORT through the class's native entry. Its onConnect
// prints "script-2 XMLSocket.onConnect OK" and, on success, sends "one" and
// "two"; onData prints "script-2 XMLSocket.onData LENGTH TEXT" (the text's
// first 40 units); onClose prints "script-2 XMLSocket.onClose". The run
// ends (exit 0) at onClose or a failed connect.
script2::Script2Value script2XmlSocketOp(script2::Script2Runtime& rt, uint32_t method, const script2::Script2Value& self,
                                         std::vector<script2::Script2Value> args) {
  script2::Script2Value fn;
  script2::makeNativeFunction(rt, xmlsocket::kScript2XmlSocketClass, method, false, &fn);
  return fn.isObject() ? script2::callNativeFunction(rt, fn.object(), self, args.data(), int32_t(args.size()), false)
                       : script2::Script2Value();
}

void setScript2Handler(script2::Script2Runtime& rt, script2::Script2Object* o, const char* name,
                       script2::Script2NativeDispatcher dispatcher) {
  script2::Script2Object* f = script2::Script2Object::create(rt);
  script2::Script2Value hold = script2::Script2Value::fromObject(rt, f);
  f->setNativeDispatcher(dispatcher);
  o->setMemberByName(name, hold);
}

void script2XmlSocketStep(CorePlayer* player, const std::string& target) {
  script2::Script2Runtime& rt = player->script2();
  SecurityContextScope scope(player->securityContexts(), player->rootSecurityContext());
  script2::Script2Object* global = player->globalObject(true);
  if (!global) return;
  // Made as script's objects are, recording the root's security context.
  script2::Script2Value socket = script2::Script2Value::fromObject(rt, script2::createObject(rt, 4));
  global->setMemberByName("tqXmlSocket", socket);
  setScript2Handler(rt, socket.object(), "onConnect", [](script2::NativeCallRecord* r) {
    const bool ok = script2::toBoolean(*r->rt, r->arg(0));
    std::printf("script-2 XMLSocket.onConnect %s\n", ok ? "true" : "false");
    std::fflush(stdout);
    if (!ok) {
      getAppRuntime()->requestExit(0);
      return;
    }
    script2XmlSocketOp(*r->rt, 1, r->self, {script2::Script2Value::fromCString(*r->rt, "one", 10)});
    script2XmlSocketOp(*r->rt, 1, r->self, {script2::Script2Value::fromCString(*r->rt, "two", 10)});
  });
  setScript2Handler(rt, socket.object(), "onData", [](script2::NativeCallRecord* r) {
    script2::Script2String* text = script2::toStringObject(*r->rt, r->arg(0));
    const uint32_t length = text ? text->length() : 0;
    script2::Script2Value piece = script2::Script2Value::fromStringObject(
        script2::Script2String::makeSubstring(*r->rt, text, 0, length < 40 ? length : 40));
    char* t = script2::toCString(*r->rt, piece);
    std::printf("script-2 XMLSocket.onData %u %s\n", length, t ? t : "");
    std::free(t);
    std::fflush(stdout);
  });
  setScript2Handler(rt, socket.object(), "onClose", [](script2::NativeCallRecord*) {
    std::printf("script-2 XMLSocket.onClose\n");
    std::fflush(stdout);
    getAppRuntime()->requestExit(0);
  });
  const size_t colon = target.rfind(':');
  const script2::Script2Value started = script2XmlSocketOp(
      rt, 0, socket,
      {script2::Script2Value::fromCString(rt, target.substr(0, colon).c_str(), 10),
       script2::Script2Value::fromNumber(rt, std::atof(target.substr(colon + 1).c_str()))});
  std::printf("script-2 XMLSocket.connect %s\n", script2::toBoolean(rt, started) ? "true" : "false");
  std::fflush(stdout);
}

// --script2-loadvars URL: once the root movie runs, a script-2 variables
// loader (kept as the root context's _global "tqLoadVars") whose prototype
// holds the LoadVars class's methods loads URL through its inherited
// "load". Its own onData prints "script-2 LoadVars.onData undefined" or
// "script-2 LoadVars.onData LENGTH TEXT" (the first 40 units) and hands
// the text on to the class's onData, which decodes it and calls onLoad;
// onLoad prints "script-2 LoadVars.onLoad true|false" and each member of
// the loader but onData, onLoad and __proto__, sorted, as "script-2 LoadVars
// NAME=VALUE"; then the run ends (exit 0). The loads of a script link and
// of no URL print their answers first.
// Calls the method `name` that `self` inherits, as a script's call would.
script2::Script2Value script2InheritedCall(script2::Script2Runtime& rt, const script2::Script2Value& self,
                                           const char* name, std::vector<script2::Script2Value> args) {
  script2::Script2Value fn;
  script2::Script2Object* owner = nullptr;
  if (!self.isObject() || !script2::getMemberByName(rt, self.object(), name, &fn, 0, &owner) || !fn.isObject())
    return script2::Script2Value();
  return script2::callNativeFunction(rt, fn.object(), self, args.data(), int32_t(args.size()), false);
}

// The first 40 units of a text value, and its length.
std::string script2TextHead(script2::Script2Runtime& rt, const script2::Script2Value& v, uint32_t* length) {
  script2::Script2String* text = script2::toStringObject(rt, v);
  *length = text ? text->length() : 0;
  script2::Script2Value piece = script2::Script2Value::fromStringObject(
      script2::Script2String::makeSubstring(rt, text, 0, *length < 40 ? *length : 40));
  return script2::toText(rt, piece);
}

void script2LoadVarsStep(CorePlayer* player, const std::string& url) {
  script2::Script2Runtime& rt = player->script2();
  SecurityContextScope scope(player->securityContexts(), player->rootSecurityContext());
  script2::Script2Object* global = player->globalObject(true);
  if (!global) return;
  script2::Script2Value prototype = script2::Script2Value::fromObject(rt, script2::createObject(rt, 8));
  installLoadVarsMethods(rt, prototype.object());
  global->setMemberByName("tqLoadVarsPrototype", prototype);
  script2::Script2Value vars = script2::Script2Value::fromObject(rt, script2::createObject(rt, 4));
  vars.object()->setKind(kScript2VariableLoaderKind);
  vars.object()->setProto(prototype);
  global->setMemberByName("tqLoadVars", vars);
  setScript2Handler(rt, vars.object(), "onData", [](script2::NativeCallRecord* r) {
    script2::Script2Runtime& rt = *r->rt;
    if (r->arg(0).isUndefined()) {
      std::printf("script-2 LoadVars.onData undefined\n");
    } else {
      uint32_t length = 0;
      const std::string head = script2TextHead(rt, r->arg(0), &length);
      std::printf("script-2 LoadVars.onData %u %s\n", length, head.c_str());
    }
    std::fflush(stdout);
    // On to the class's own onData, as a script's override would.
    script2::Script2Value proto;
    script2::Script2Object* owner = nullptr;
    if (r->self.isObject()) script2::getMemberByName(rt, r->self.object(), "__proto__", &proto, 0, &owner);
    script2::Script2Value fn;
    if (proto.isObject() && script2::getMemberByName(rt, proto.object(), "onData", &fn, 0, &owner) && fn.isObject()) {
      script2::Script2Value text = r->arg(0);
      script2::callNativeFunction(rt, fn.object(), r->self, &text, 1, false);
    }
  });
  setScript2Handler(rt, vars.object(), "onLoad", [](script2::NativeCallRecord* r) {
    script2::Script2Runtime& rt = *r->rt;
    std::printf("script-2 LoadVars.onLoad %s\n", script2::toBoolean(rt, r->arg(0)) ? "true" : "false");
    std::vector<std::string> lines;
    script2::Script2MemberIterator it(r->self.object());
    while (script2::Script2Member* m = it.next()) {
      char* n = m->name() ? m->name()->toUtf8() : nullptr;
      const std::string name = n ? n : "";
      std::free(n);
      if (name == "onData" || name == "onLoad" || name == "__proto__") continue;
      char* v = script2::toCString(rt, script2::Script2Value::fromWord(m->value.word()));
      lines.push_back("script-2 LoadVars " + name + "=" + (v ? v : ""));
      std::free(v);
    }
    std::sort(lines.begin(), lines.end());
    for (const std::string& l : lines) std::printf("%s\n", l.c_str());
    std::fflush(stdout);
    getAppRuntime()->requestExit(0);
  });
  const script2::Script2Value link =
      script2InheritedCall(rt, vars, "load", {script2::Script2Value::fromCString(rt, "  AsFunction:trace", 10)});
  const script2::Script2Value none = script2InheritedCall(rt, vars, "load", {});
  const script2::Script2Value started =
      script2InheritedCall(rt, vars, "load", {script2::Script2Value::fromCString(rt, url.c_str(), 10)});
  std::printf("script-2 LoadVars.load link %s none %s url %s\n", script2::toBoolean(rt, link) ? "true" : "false",
              script2::toBoolean(rt, none) ? "true" : "false", script2::toBoolean(rt, started) ? "true" : "false");
  std::fflush(stdout);
}

// --script2-xml URL: once the root movie runs, a script-2 XML document
// (_global "tqXml", made by the XML class's constructor) whose prototype
// holds the XML class's load methods loads URL through its inherited
// "load"; the class's onData parses what came and calls onLoad, which
// prints "script-2 XML.onLoad true|false", then, on true, "script-2
// XML.status N loaded B" and "script-2 XML.text LENGTH TEXT" (the first
// 40 units of its toString); then the run ends (exit 0).
void script2XmlStep(CorePlayer* player, const std::string& url) {
  script2::Script2Runtime& rt = player->script2();
  SecurityContextScope scope(player->securityContexts(), player->rootSecurityContext());
  script2::Script2Object* global = player->globalObject(true);
  if (!global) return;
  script2::Script2Value prototype = script2::Script2Value::fromObject(rt, script2::createObject(rt, 8));
  script2xml::installXmlLoadMethods(rt, prototype.object());
  global->setMemberByName("tqXmlPrototype", prototype);
  script2::Script2Value doc = script2::Script2Value::fromObject(rt, script2::createObject(rt, 4));
  script2::Script2Value construct;
  script2::makeNativeFunction(rt, script2xml::kScript2XmlNodeClass, 9, false, &construct);
  if (construct.isObject()) script2::callNativeFunction(rt, construct.object(), doc, nullptr, 0, true);
  doc.object()->setProto(prototype);
  global->setMemberByName("tqXml", doc);
  setScript2Handler(rt, doc.object(), "onLoad", [](script2::NativeCallRecord* r) {
    script2::Script2Runtime& rt = *r->rt;
    const bool ok = script2::toBoolean(rt, r->arg(0));
    std::printf("script-2 XML.onLoad %s\n", ok ? "true" : "false");
    if (ok && r->self.isObject()) {
      script2::Script2Value status, loaded;
      script2::Script2Object* owner = nullptr;
      script2::getMemberByName(rt, r->self.object(), "status", &status, 0, &owner);
      script2::getMemberByName(rt, r->self.object(), "loaded", &loaded, 0, &owner);
      std::printf("script-2 XML.status %d loaded %s\n", script2::script2ToInt32(rt, status),
                  loaded.isUndefined() ? "undefined" : script2::toBoolean(rt, loaded) ? "true" : "false");
      script2::Script2Value toString;
      script2::makeNativeFunction(rt, script2xml::kScript2XmlNodeClass, 6, false, &toString);
      script2::Script2Value text =
          toString.isObject() ? script2::callNativeFunction(rt, toString.object(), r->self, nullptr, 0, false)
                              : script2::Script2Value();
      uint32_t length = 0;
      const std::string head = script2TextHead(rt, text, &length);
      std::printf("script-2 XML.text %u %s\n", length, head.c_str());
    }
    std::fflush(stdout);
    getAppRuntime()->requestExit(0);
  });
  const script2::Script2Value started =
      script2InheritedCall(rt, doc, "load", {script2::Script2Value::fromCString(rt, url.c_str(), 10)});
  std::printf("script-2 XML.load %s\n", script2::toBoolean(rt, started) ? "true" : "false");
  std::fflush(stdout);
}

void script2ConnectStep(CorePlayer* player, const std::string& uri) {
  script2::Script2Runtime& rt = player->script2();
  SecurityContextScope scope(player->securityContexts(), player->rootSecurityContext());
  script2::Script2Object* global = player->globalObject(true);
  if (!global) return;
  // As content would: "new NetConnection()" of the global's class, then the
  // prototype's "connect".
  script2::Script2Value cls, proto, connect;
  if (!script2::getMemberByName(rt, global, "NetConnection", &cls, 0, nullptr) || !cls.isObject() ||
      !script2::getMemberByName(rt, cls.object(), "prototype", &proto, 0, nullptr) || !proto.isObject() ||
      !script2::getMemberByName(rt, proto.object(), "connect", &connect, 0, nullptr) || !connect.isObject()) {
    std::printf("script-2 NetConnection: the global has no class\n");
    std::fflush(stdout);
    return;
  }
  script2::Script2Value nc = script2::Script2Value::newObject(rt);
  script2::callNativeFunction(rt, cls.object(), nc, nullptr, 0, true);
  nc.object()->setProto(proto);
  global->setMemberByName("tqConnection", nc);
  script2::Script2Object* onStatus = script2::Script2Object::create(rt);
  script2::Script2Value holdStatus = script2::Script2Value::fromObject(rt, onStatus);
  onStatus->setNativeDispatcher([](script2::NativeCallRecord* r) {
    script2::Script2Runtime& rt = *r->rt;
    script2::Script2Object* info = r->arg(0).isObject() ? r->arg(0).object() : nullptr;
    const std::string code = script2MemberText(rt, info, "code");
    std::printf("script-2 NetConnection.onStatus %s %s %s\n", code.c_str(),
                script2MemberText(rt, info, "level").c_str(), script2MemberText(rt, info, "description").c_str());
    std::fflush(stdout);
    if (code == "NetConnection.Connect.Closed" || code == "NetConnection.Connect.Failed" ||
        code == "NetConnection.Connect.Rejected") {
      getAppRuntime()->requestExit(0);
      return;
    }
    if (code != "NetConnection.Connect.Success" || !r->self.isObject()) return;
    // A peer-to-peer connection also says its ids ("-" for none).
    auto textOf = [&](uint32_t op) {
      char* t = script2::toCString(rt, script2ConnectionOp(rt, op, r->self, {}));
      std::string out = t && *t ? t : "-";
      std::free(t);
      return out;
    };
    if (textOf(netconnection::kScript2NcProtocol) == "rtmfp") {
      const std::string farId = textOf(netconnection::kScript2NcFarId);
      std::printf("script-2 NetConnection.peer %s %s nonces %s %s\n", textOf(netconnection::kScript2NcNearId).c_str(),
                  farId.c_str(), textOf(netconnection::kScript2NcNearNonce).c_str(),
                  textOf(netconnection::kScript2NcFarNonce).c_str());
      std::fflush(stdout);
      // Serverless: nobody answers calls; the run has seen what it came for.
      if (farId == "-") {
        getAppRuntime()->requestExit(0);
        return;
      }
    }
    script2ConnectionOp(rt, netconnection::kScript2NcCall, r->self,
                        {script2::Script2Value::fromCString(rt, "echo", 10), script2ConnectResponder(rt, r->self),
                         script2::Script2Value::fromCString(rt, "ping", 10)});
  });
  nc.object()->setMemberByName("onStatus", holdStatus);
  script2::Script2Value connectArgs[2] = {script2::Script2Value::fromCString(rt, uri.c_str(), 10),
                                          script2::Script2Value::fromCString(rt, "extra", 10)};
  const script2::Script2Value started = script2::callNativeFunction(rt, connect.object(), nc, connectArgs, 2, false);
  std::printf("script-2 NetConnection.connect %s\n", script2::toBoolean(rt, started) ? "true" : "false");
  std::fflush(stdout);
  // A gateway answers no connect: the first call goes at once.
  if (script2::toBoolean(rt, started) && uri.rfind("http", 0) == 0)
    script2ConnectionOp(rt, netconnection::kScript2NcCall, nc,
                        {script2::Script2Value::fromCString(rt, "svc.add", 10), script2ConnectResponder(rt, nc),
                         script2::Script2Value::fromInt(rt, 1), script2::Script2Value::fromInt(rt, 2)});
}

// --script2-local-connection NAME: once the root movie runs, a script-2
// LocalConnection ("tqLocalReceiver" of _global) connects to NAME and a
// second one ("tqLocalSender") sends it "say" (1, "two"). The sender's
// onStatus prints "script-2 LocalConnection.onStatus LEVEL"; the
// receiver's say prints "script-2 LocalConnection.say A B" and ends the
// run; its allowDomain prints the domain asked about and answers true, or
// false with --script2-local-deny. After the send the sender tries to
// become per-user and prints "script-2 LocalConnection.isPerUser V".
bool gScript2LocalDeny = false;

script2::Script2Value script2LocalOp(script2::Script2Runtime& rt, uint32_t method, const script2::Script2Value& self,
                                     std::initializer_list<script2::Script2Value> args) {
  script2::Script2Value fn;
  script2::makeNativeFunction(rt, localconnection::kScript2LocalConnectionClass, method, false, &fn);
  std::vector<script2::Script2Value> list(args);
  return fn.isObject() ? script2::callNativeFunction(rt, fn.object(), self, list.data(), int32_t(list.size()),
                                                     false)
                       : script2::Script2Value();
}

void script2LocalMethod(script2::Script2Runtime& rt, script2::Script2Value& on, const char* name,
                        script2::Script2NativeDispatcher body) {
  script2::Script2Object* fn = script2::Script2Object::create(rt);
  script2::Script2Value hold = script2::Script2Value::fromObject(rt, fn);
  fn->setNativeDispatcher(body);
  on.object()->setMemberByName(name, hold);
}

void script2LocalConnectionStep(CorePlayer* player, const std::string& name) {
  script2::Script2Runtime& rt = player->script2();
  SecurityContextScope scope(player->securityContexts(), player->rootSecurityContext());
  script2::Script2Object* global = player->globalObject(true);
  if (!global) return;
  localconnection::installScript2LocalConnection();
  script2::Script2Value receiver = script2::Script2Value::newObject(rt);
  script2LocalOp(rt, localconnection::kLcConstruct, script2::Script2Value(), {receiver});
  global->setMemberByName("tqLocalReceiver", receiver);
  script2LocalMethod(rt, receiver, "say", [](script2::NativeCallRecord* r) {
    std::string line = "script-2 LocalConnection.say";
    for (int32_t i = 0; i < r->argc; ++i) {
      char* t = script2::toCString(*r->rt, r->arg(i));
      line += std::string(" ") + (t ? t : "-");
      std::free(t);
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    getAppRuntime()->requestExit(0);
  });
  script2LocalMethod(rt, receiver, "allowDomain", [](script2::NativeCallRecord* r) {
    char* t = script2::toCString(*r->rt, r->arg(0));
    std::printf("script-2 LocalConnection.allowDomain %s\n", t ? t : "-");
    std::free(t);
    std::fflush(stdout);
    r->result = script2::Script2Value::fromBoolean(!gScript2LocalDeny);
  });
  const script2::Script2Value connected =
      script2LocalOp(rt, localconnection::kLcConnect, receiver, {script2::Script2Value::fromCString(rt, name.c_str(), 10)});
  std::printf("script-2 LocalConnection.connect %s\n", script2::toBoolean(rt, connected) ? "true" : "false");
  script2::Script2Value sender = script2::Script2Value::newObject(rt);
  script2LocalOp(rt, localconnection::kLcConstruct, script2::Script2Value(), {sender});
  global->setMemberByName("tqLocalSender", sender);
  script2LocalMethod(rt, sender, "onStatus", [](script2::NativeCallRecord* r) {
    script2::Script2Object* info = r->arg(0).isObject() ? r->arg(0).object() : nullptr;
    std::printf("script-2 LocalConnection.onStatus %s\n", script2MemberText(*r->rt, info, "level").c_str());
    std::fflush(stdout);
  });
  const script2::Script2Value sent = script2LocalOp(
      rt, localconnection::kLcSend, sender,
      {script2::Script2Value::fromCString(rt, name.c_str(), 10), script2::Script2Value::fromCString(rt, "say", 10),
       script2::Script2Value::fromInt(rt, 1), script2::Script2Value::fromCString(rt, "two", 10)});
  std::printf("script-2 LocalConnection.send %s\n", script2::toBoolean(rt, sent) ? "true" : "false");
  // The sent connection is locked: its isPerUser no longer changes (a
  // warning when the player's warning output is on).
  script2LocalOp(rt, localconnection::kLcSetIsPerUser, sender, {script2::Script2Value::fromBoolean(true)});
  const script2::Script2Value perUser = script2LocalOp(rt, localconnection::kLcGetIsPerUser, sender, {});
  std::printf("script-2 LocalConnection.isPerUser %s\n", script2::toBoolean(rt, perUser) ? "true" : "false");
  std::fflush(stdout);
}

// --script2-input-listeners[=N]: once the root movie runs, the root
// context's script-2 _global gets "Mouse" and "Key" broadcasters (the
// script-2 broadcastMessage over a `_listeners` array) with N listeners
// each, which print the event they hear ("script-2 Key.onKeyDown", with
// the listener's number after it when N was given). Listeners that go
// while a broadcast runs: each Key listener leaves `_listeners` as it
// hears onKeyUp, and the first Mouse listener deletes _global.Mouse as it
// hears onMouseUp.
constexpr const char* kScript2InputEvents[] = {"onMouseMove", "onMouseDown", "onMouseUp", "onKeyDown", "onKeyUp"};

// A listener method's peer: its event's index in kScript2InputEvents (3
// bits), bit 3 numbered, bit 4 the first listener, the listener's number
// above.
void script2InputListenerHeard(script2::NativeCallRecord* r) {
  script2::Script2Runtime& rt = *r->rt;
  const uintptr_t peer = r->method;
  const uintptr_t event = peer & 7;
  const bool key = event >= 3;
  const uintptr_t number = peer >> 5;
  if (peer & 8)
    std::printf("script-2 %s.%s %zu\n", key ? "Key" : "Mouse", kScript2InputEvents[event], size_t(number));
  else
    std::printf("script-2 %s.%s\n", key ? "Key" : "Mouse", kScript2InputEvents[event]);
  script2::Script2Object* global = rt.host().globalObject(false);
  if (!global) return;
  if (event == 4) {
    script2::Script2Member* m = global->findMemberByCString("Key");
    script2::Script2Object* broadcaster = m ? script2::Script2Value::fromWord(m->value.word()).object() : nullptr;
    script2::Script2Member* l = broadcaster ? broadcaster->findMemberByCString("_listeners") : nullptr;
    script2::Script2Object* listeners = l ? script2::Script2Value::fromWord(l->value.word()).object() : nullptr;
    if (!listeners || !r->self.object()) return;
    script2::Script2Value hold = script2::Script2Value::fromObject(rt, listeners);
    const int32_t length = listeners->getLength();
    int32_t at = 0;
    script2::Script2Value e;
    while (at < length && !(listeners->getElement(at, &e) && e.object() == r->self.object())) ++at;
    if (at == length) return;
    for (int32_t i = at; i + 1 < length; ++i) {
      listeners->getElement(i + 1, &e);
      listeners->setElement(i, e);
    }
    listeners->setLength(length - 1, false);
  } else if (event == 2 && (peer & 16)) {
    global->deleteMember(script2::Script2Value::fromName(rt.intern("Mouse")));
  }
}

void script2InputListenersStep(CorePlayer* player, int count, bool numbered) {
  script2::Script2Runtime& rt = player->script2();
  SecurityContextScope scope(player->securityContexts(), player->rootSecurityContext());
  script2::Script2Object* global = player->globalObject(true);
  if (!global) return;
  script2::Script2Value broadcast;
  script2::makeNativeFunction(rt, 101, 12, false, &broadcast);
  if (!broadcast.object()) return;
  for (int key = 0; key < 2; ++key) {
    script2::Script2Value broadcaster = script2::Script2Value::newObject(rt);
    script2::Script2Value listeners =
        script2::Script2Value::fromObject(rt, script2::newArrayObject(rt, uint32_t(count)));
    for (int k = 0; k < count; ++k) {
      script2::Script2Value listener = script2::Script2Value::newObject(rt);
      for (uintptr_t event = key ? 3 : 0; event < (key ? 5u : 3u); ++event) {
        script2::Script2Object* method = script2::Script2Object::create(rt);
        script2::Script2Value holdMethod = script2::Script2Value::fromObject(rt, method);
        method->setNativePeer((uintptr_t(k) << 5) | (k == 0 ? 16 : 0) | (numbered ? 8 : 0) | event);
        method->setNativeDispatcher(&script2InputListenerHeard);
        listener.object()->setMemberByName(kScript2InputEvents[event], holdMethod);
      }
      listeners.object()->setElement(k, listener);
    }
    broadcaster.object()->setMemberByName("_listeners", listeners);
    broadcaster.object()->setMemberByName("broadcastMessage", broadcast);
    global->setMemberByName(key ? "Key" : "Mouse", broadcaster);
  }
}

// --script2-load-level N:URL: once the root movie runs, a movie load of URL
// into "_levelN" is queued as the root movie's own request, the form a
// script's load of a movie into a level takes; the request list runs it at
// the next frame, so the level shows in the frames after.
void script2LoadLevelStep(CorePlayer* player, int32_t level, const std::string& url) {
  auto r = std::make_unique<PlayerUrlRequest>(player->collector());
  r->url = url;
  r->hasTarget = true;
  r->target = "_level" + std::to_string(level);
  r->context = player->rootSecurityContext();
  const bool queued = player->queueUrlRequest(std::move(r));
  std::printf("script-2 load level %d %s: %s\n", int(level), url.c_str(), queued ? "queued" : "refused");
  std::fflush(stdout);
}

// --script2-load-variables TARGET:URL: once the root movie runs, a
// variables load of URL into the clip or level TARGET is queued as the root
// movie's own request (flag 0x80 keeps the target; 0x40 when it is a clip
// path); when the run ends the target's members are printed, sorted.
void script2LoadVariablesStep(CorePlayer* player, const std::string& target, const std::string& url) {
  auto r = std::make_unique<PlayerUrlRequest>(player->collector());
  r->url = url;
  r->hasTarget = true;
  r->target = target;
  r->flags = 0x80 | (levelNumberFromPath(target) >= 0 ? 0 : 0x40);
  r->context = player->rootSecurityContext();
  const bool queued = player->queueUrlRequest(std::move(r));
  std::printf("script-2 load variables %s %s: %s\n", target.c_str(), url.c_str(), queued ? "queued" : "refused");
  std::fflush(stdout);
}

void script2PrintVariables(CorePlayer* player, const std::string& target) {
  script2::Script2Runtime& rt = player->script2();
  SecurityContextScope scope(player->securityContexts(), player->rootSecurityContext());
  script2::Script2Timeline* found = script2::findTargetTimeline(rt, nullptr, target.c_str());
  Script2ClipTree* tree = player->clipTree();
  script2::Script2Object* o = found && tree ? tree->scriptObjectOf(found) : nullptr;
  if (!o) {
    std::printf("script-2 variables %s: none\n", target.c_str());
    return;
  }
  std::vector<std::string> lines;
  script2::Script2MemberIterator it(o);
  while (script2::Script2Member* m = it.next()) {
    char* n = m->name() ? m->name()->toUtf8() : nullptr;
    const std::string name = n ? n : "";
    std::free(n);
    char* v = script2::toCString(rt, script2::Script2Value::fromWord(m->value.word()));
    lines.push_back("script-2 variables " + target + " " + name + "=" + (v ? v : ""));
    std::free(v);
  }
  std::sort(lines.begin(), lines.end());
  for (const std::string& l : lines) std::printf("%s\n", l.c_str());
  std::fflush(stdout);
}

// --script2-component-cache: once the root movie runs, the script-2 system
// calls on the component cache, as the root movie: its size (207), a trim
// to its limit (206), its size again. Content outside the application
// sandbox hears undefined.
void script2ComponentCacheStep(CorePlayer* player) {
  script2::Script2Runtime& rt = player->script2();
  SecurityContextScope scope(player->securityContexts(), player->rootSecurityContext());
  auto call = [&](uint32_t method) {
    script2::Script2Value fn;
    script2::makeNativeFunction(rt, 2401, method, false, &fn);
    if (!fn.object()) return std::string("undefined");
    const script2::Script2Value v = script2::callNativeFunction(rt, fn.object(), script2::Script2Value(), nullptr, 0, false);
    return script2::toText(rt, v);
  };
  const std::string before = call(207);
  (void)call(206);
  const std::string after = call(207);
  std::printf("script-2 component cache: size %s, trimmed to %s\n", before.c_str(), after.c_str());
}

// --script2-capabilities: at the interval's first firing, the root's
// script-2 System.capabilities is queried again through its class's native
// (as a movie calling Query would), then read back; the native's second
// entry, and its first with a receiver that is no object and with
// surplus arguments, show their answers.
void script2CapabilitiesStep(CorePlayer* player) {
  script2::Script2Runtime& rt = player->script2();
  SecurityContextScope scope(player->securityContexts(), player->rootSecurityContext());
  script2::Script2Object* global = player->globalObject(true);
  auto member = [&](script2::Script2Object* o, const char* name) {
    script2::Script2Value v;
    if (!o || !script2::getMemberByName(rt, o, name, &v, 0, nullptr)) return script2::Script2Value();
    return v;
  };
  auto text = [&](const script2::Script2Value& v) {
    if (v.isUndefined()) return std::string("undefined");
    return script2::toText(rt, v);
  };
  const script2::Script2Value system = member(global, "System");
  const script2::Script2Value caps = member(system.object(), "capabilities");
  if (!caps.object()) {
    std::printf("script-2 capabilities: none\n");
    return;
  }
  script2::Script2Value query, second;
  script2::makeNativeFunction(rt, 11, 0, false, &query);
  script2::makeNativeFunction(rt, 11, 1, false, &second);
  script2::Script2Value extra[3] = {script2::Script2Value::fromInt(rt, 1), script2::Script2Value::fromInt(rt, 2),
                                    script2::Script2Value::fromInt(rt, 3)};
  const script2::Script2Value answered = script2::callNativeFunction(rt, query.object(), caps, extra, 3, false);
  const script2::Script2Value onNumber =
      script2::callNativeFunction(rt, query.object(), script2::Script2Value::fromInt(rt, 5), nullptr, 0, false);
  const script2::Script2Value number = script2::callNativeFunction(rt, second.object(), caps, nullptr, 0, false);
  std::printf("script-2 capabilities: serverString %s\n", text(member(caps.object(), "serverString")).c_str());
  std::printf("script-2 capabilities: hasAccessibility %s screenDPI %s version %s os %s languages[0] %s\n",
              text(member(caps.object(), "hasAccessibility")).c_str(), text(member(caps.object(), "screenDPI")).c_str(),
              text(member(caps.object(), "version")).c_str(), text(member(caps.object(), "os")).c_str(),
              text(member(member(caps.object(), "languages").object(), "0")).c_str());
  std::printf("script-2 capabilities: query %s, on a number %s, second entry %s\n", text(answered).c_str(),
              text(onNumber).c_str(), text(number).c_str());
}

// --clip-steps: each firing of the native interval makes one change to a
// clip of level 0 through the script-2 clip properties, and prints what the
// clip reads back; step 13 reads its geometry, 14 queues loads into clips,
// 15 shows which clips they unloaded and what was loaded in the clip's
// place and in level 1 (and what the loaded movie's own code names as
// _root, and what the player's own work names as _root while levels 0 and
// 1 have traded places), then loads a file that is not there into the clip,
// 16 shows what stays and queues level 1's unload, 17 shows it gone.
struct ClipSteps {
  CorePlayer* player = nullptr;
  PlayerStage* stage = nullptr;
  StageClipTree* tree = nullptr;
  std::string name;
  int step = 0;

  TimelineThread* find(const std::string& clipName) {
    script2::Script2Runtime& rt = player->script2();
    script2::Script2Node* level = tree->levelNode(0);
    script2::Script2Node* node = level ? tree->childNamed(level, rt.intern(clipName.c_str()), true, true) : nullptr;
    return node ? reinterpret_cast<TimelineThread*>(tree->timelineOfNode(node)) : nullptr;
  }
  std::string read(TimelineThread* t, int index) {
    script2::Script2Runtime& rt = player->script2();
    script2::Script2Value v;
    if (!player->getClipProperty(CorePlayer::script2TimelineOf(t), index, &v)) return "undefined";
    char* text = script2::toCString(rt, v);
    std::string out = text ? text : "";
    std::free(text);
    return out;
  }
  using RenderHandler = void (*)(StageClipTree&, script2::Script2Node*, int, const script2::Script2Value*,
                                 script2::Script2Value*);
  void setRender(TimelineThread* t, RenderHandler set, const script2::Script2Value& v) {
    script2::Script2Value ignored;
    set(*tree, tree->nodeOfTimeline(CorePlayer::script2TimelineOf(t)), 1, &v, &ignored);
  }
  std::string readRender(TimelineThread* t, RenderHandler get) {
    script2::Script2Value v;
    get(*tree, tree->nodeOfTimeline(CorePlayer::script2TimelineOf(t)), 0, nullptr, &v);
    char* text = script2::toCString(player->script2(), v);
    std::string out = text ? text : "";
    std::free(text);
    return out;
  }
  // The clip's bounds in its own space and in level 0's, a point to the
  // stage and back, and a rectangle made through the movie's class, all
  // from the clip's target path as a native's receiver.
  void geometry(TimelineThread* root, const std::string& clipName) {
    script2::Script2Runtime& rt = player->script2();
    const std::string path = "_level0." + clipName;
    auto call = [&](std::vector<script2::Script2Value> args, auto helper) {
      script2::NativeCallRecord record;
      record.rt = &rt;
      record.timeline = root ? CorePlayer::script2TimelineOf(root) : nullptr;
      record.self = script2::Script2Value::fromCString(rt, path.c_str(), 8);
      record.argc = int32_t(args.size());
      record.args = args.data();
      helper(record);
      return record.result;
    };
    auto number = [&](const script2::Script2Value& o, const char* name) {
      script2::Script2Value v;
      if (!o.object() || !script2::getMemberByName(rt, o.object(), name, &v, 0, nullptr)) return std::string("-");
      char* text = script2::toCString(rt, v);
      std::string out = text ? text : "";
      std::free(text);
      return out;
    };
    auto box = [&](const script2::Script2Value& o) {
      return number(o, "xMin") + " " + number(o, "xMax") + " " + number(o, "yMin") + " " + number(o, "yMax");
    };
    const script2::Script2Value own =
        call({}, [&](script2::NativeCallRecord& r) { clipBoundsObject(*tree, r, 0); });
    const script2::Script2Value inLevel = call({script2::Script2Value::fromCString(rt, "_level0", 8)},
                                               [&](script2::NativeCallRecord& r) { clipBoundsObject(*tree, r, 0); });
    script2::Script2Value point = script2::Script2Value::newObject(rt);
    point.object()->setMemberByName("x", script2::Script2Value::fromInt(rt, 1));
    point.object()->setMemberByName("y", script2::Script2Value::fromInt(rt, 2));
    call({point}, [&](script2::NativeCallRecord& r) { convertPointSpace(*tree, r, 0); });
    const std::string onStage = number(point, "x") + "," + number(point, "y");
    call({point}, [&](script2::NativeCallRecord& r) { convertPointSpace(*tree, r, 1); });
    const script2::Script2Value rect =
        call({}, [&](script2::NativeCallRecord& r) { makeRectangleObject(*player, r, 1, 2, 3, 4); });
    script2::Script2Timeline* found = script2::findTargetTimelineChecked(rt, nullptr, path.c_str());
    std::printf("clip step 13: bounds %s, in _level0 %s, point 1,2 -> %s -> %s,%s, rectangle %s, path %s %s%s\n",
                box(own).c_str(), box(inLevel).c_str(), onStage.c_str(), number(point, "x").c_str(),
                number(point, "y").c_str(), rect.isUndefined() ? "undefined" : "made", path.c_str(),
                found ? "found, _url=" : "missing",
                found ? read(reinterpret_cast<TimelineThread*>(found), 15).c_str() : "");
  }
  // Queues a load into a clip by its target path, as the movie's own
  // request (flag 0x40: the target is a clip path); with `listened`, a
  // clip loader's record whose listener prints what it hears.
  void queueLoad(const char* url, const std::string& target, int32_t flags, bool listened = false) {
    auto r = std::make_unique<PlayerUrlRequest>(player->collector());
    r->url = url;
    r->hasTarget = true;
    r->target = target;
    r->flags = 0x40 | flags;
    r->context = player->rootSecurityContext();
    if (listened) {
      script2::Script2Runtime& rt = player->script2();
      script2::Script2Object* loader = script2::Script2Object::create(rt);
      auto record = std::make_unique<ClipLoadListener>(player->collector(), url);
      record->setListener(loader);
      script2::Script2Object* broadcast = script2::Script2Object::create(rt);
      broadcast->setNativeDispatcher([](script2::NativeCallRecord* c) {
        std::string heard;
        for (int i = 0; i < c->argc; ++i) {
          char* t = script2::toCString(*c->rt, c->arg(i));
          heard += std::string(i ? ", " : "") + (t ? t : "");
          std::free(t);
        }
        std::printf("clip loader heard broadcastMessage(%s)\n", heard.c_str());
      });
      loader->setMemberByName("broadcastMessage", script2::Script2Value::fromObject(rt, broadcast));
      r->loader = std::move(record);
    }
    player->queueUrlRequest(std::move(r));
  }
  // What a clip that a load replaced reads: its frames, the length of
  // what was loaded into it and whether its own clip "b" is there.
  std::string loadedState(const std::string& clipName) {
    TimelineThread* t = find(clipName);
    if (!t) return "gone";
    script2::Script2Runtime& rt = player->script2();
    std::string total = "undefined";
    if (script2::Script2Object* o = tree->scriptObjectOf(CorePlayer::script2TimelineOf(t))) {
      script2::Script2Value v;
      if (script2::getMemberByName(rt, o, "_bytesTotal", &v, 0, nullptr)) {
        char* text = script2::toCString(rt, v);
        total = text ? text : "";
        std::free(text);
      }
    }
    const std::string inner = "_level0." + clipName + ".b";
    script2::Script2Timeline* innerClip = script2::findTargetTimelineChecked(rt, nullptr, inner.c_str());
    return "_target=" + read(t, 11) + " _x=" + read(t, 0) + " _alpha=" + read(t, 6) + " _totalframes=" + read(t, 5) +
           " _bytesTotal=" + total + " _url=" + read(t, 15) + ", " + inner +
           (innerClip ? " found, _url=" + read(reinterpret_cast<TimelineThread*>(innerClip), 15) : " missing");
  }
  void next() {
    if (step >= 17) return;
    const int k = ++step;
    script2::Script2Runtime& rt = player->script2();
    const std::string current = k >= 4 ? name + "2" : name;
    if (k == 15) {
      // The frame after step 14 processed its requests.
      const bool levelInner = script2::findTargetTimelineChecked(rt, nullptr, "_level1.b") != nullptr;
      std::printf("clip step 15: att %s, e %s, %s %s; _level1.b %s\n", find("att") ? "kept" : "gone",
                  find("e") ? "kept" : "gone", current.c_str(), loadedState(current).c_str(),
                  levelInner ? "found" : "missing");
      // Code of the movie loaded into the clip (the first movie bound to
      // its context) names that movie's root as _root.
      script2::Script2Timeline* loadedRoot = nullptr;
      script2::Script2Timeline* loadedInner = nullptr;
      TimelineThread* loaded = find(current);
      if (SecurityContext* own = loaded ? player->movieSecurityContext(loaded) : nullptr) {
        SecurityContextScope scope(player->securityContexts(), own);
        loadedRoot = script2::findTargetTimeline(rt, nullptr, "_root");
        loadedInner = script2::findTargetTimeline(rt, nullptr, "_root.b");
      }
      auto targetOf = [&](script2::Script2Timeline* t) {
        return t ? read(reinterpret_cast<TimelineThread*>(t), 11) : std::string("missing");
      };
      std::printf("clip step 15: the loaded movie's code names _root %s, _root.b %s\n", targetOf(loadedRoot).c_str(),
                  targetOf(loadedInner).c_str());
      // The player's own work (no context current) names the root movie's
      // root as _root, also while levels 0 and 1 have traded places (and
      // _level0 is the movie loaded into level 1); traded back at once.
      CoreDisplayObject* level0 = StageClipTree::node(tree->levelNode(0));
      CoreDisplayObject* level1 = StageClipTree::node(tree->levelNode(1));
      if (level0 && level1 && player->securityContexts()) {
        ClipOperations ops(*stage);
        ops.swapWith(level0, level1);
        script2::Script2Timeline* playerRoot = nullptr;
        script2::Script2Timeline* playerLevel0 = nullptr;
        {
          NullSecurityContextScope none(player->securityContexts());
          playerRoot = script2::findTargetTimeline(rt, nullptr, "_root");
          playerLevel0 = script2::findTargetTimeline(rt, nullptr, "_level0");
        }
        ops.swapWith(level1, level0);
        auto urlOf = [&](script2::Script2Timeline* t) {
          return t ? read(reinterpret_cast<TimelineThread*>(t), 15) : std::string("missing");
        };
        std::printf("clip step 15: levels 0 and 1 swapped, the player's _root is %s, _level0 %s\n",
                    urlOf(playerRoot).c_str(), urlOf(playerLevel0).c_str());
      }
      queueLoad("missing.qpv", "_level0." + current, 0, true);
      return;
    }
    if (k == 16) {
      // An empty URL into level 1 unloads it, queued as the movie's own
      // unload request is.
      queueLoad("", "_level1", 0);
      std::printf("clip step 16: %s %s; unload of _level1 queued\n", current.c_str(), loadedState(current).c_str());
      return;
    }
    if (k == 17) {
      std::printf("clip step 17: _level1 %s\n", tree->levelNode(1) ? "still there" : "unloaded");
      return;
    }
    TimelineThread* clip = find(k >= 5 ? current : name);
    if (!clip) {
      std::printf("clip step %d: no clip %s\n", k, current.c_str());
      return;
    }
    script2::Script2Timeline* t = CorePlayer::script2TimelineOf(clip);
    auto* root = reinterpret_cast<TimelineThread*>(tree->timelineOfNode(tree->levelNode(0)));
    switch (k) {
      case 1: player->setClipProperty(t, 0, script2::Script2Value::fromInt(rt, 100)); break;
      case 2: player->setClipProperty(t, 6, script2::Script2Value::fromInt(rt, 50)); break;
      case 3: player->setClipProperty(t, 7, script2::Script2Value::fromInt(rt, 0)); break;
      case 4: {
        player->setClipProperty(t, 13, script2::Script2Value::fromCString(rt, current.c_str(), 8));
        TimelineThread* renamed = find(current);
        std::printf("clip step 4: old name %s, new name %s\n", find(name) ? "found" : "gone",
                    renamed ? "found" : "missing");
        if (renamed) clip = renamed;
        break;
      }
      case 5:
        if (root) stage->ops().duplicateClip(*root, *clip, "copy", 2);
        if (TimelineThread* copy = find("copy")) {
          player->setClipProperty(CorePlayer::script2TimelineOf(copy), 7, script2::Script2Value::fromInt(rt, 1));
          player->setClipProperty(CorePlayer::script2TimelineOf(copy), 1, script2::Script2Value::fromInt(rt, 60));
          std::printf("clip step 5: copy _target=%s _x=%s\n", read(copy, 11).c_str(), read(copy, 0).c_str());
        }
        break;
      case 6:
        if (TimelineThread* copy = find("copy"); copy && root) stage->ops().unloadOrRemoveClip(*root, *copy, false, true);
        std::printf("clip step 6: copy %s\n", find("copy") ? "still there" : "removed");
        break;
      case 7: {
        // The movie's symbol exported as "sym", attached at script depth 3
        // of level 0, moved to 40.
        const std::string linkage = "sym", attached = "att";
        ClipOperations ops(*stage);
        ops.attachMovieClip(root, &linkage, &attached, 3, nullptr, 0, root && root->movie() ? root->movie()->movieVersion() : 0);
        if (TimelineThread* att = find("att")) {
          player->setClipProperty(CorePlayer::script2TimelineOf(att), 0, script2::Script2Value::fromInt(rt, 40));
          std::printf("clip step 7: att _target=%s _x=%s\n", read(att, 11).c_str(), read(att, 0).c_str());
        } else {
          std::printf("clip step 7: nothing attached\n");
        }
        break;
      }
      case 8: {
        // An empty clip over it, then the attached one replaced by another
        // empty clip at its depth.
        const std::string empty = "e", again = "att";
        ClipOperations ops(*stage);
        ops.attachMovieClip(root, nullptr, &empty, 4, nullptr, 0, 0);
        ops.attachMovieClip(root, nullptr, &again, 3, nullptr, 0, 0);
        TimelineThread* e = find("e");
        TimelineThread* att = find("att");
        std::printf("clip step 8: e %s, att %s\n", e ? read(e, 11).c_str() : "missing",
                    att ? (att->movie() && att->displayObject() &&
                                   static_cast<CoreDisplayObject*>(att->displayObject())->firstChild()
                               ? "still the symbol"
                               : "now empty")
                        : "missing");
        break;
      }
      case 9:
        // Shown again; a blend-mode name no mode has changes nothing.
        player->setClipProperty(t, 7, script2::Script2Value::fromInt(rt, 1));
        setRender(clip, script2SetBlendMode, script2::Script2Value::fromCString(rt, "bogus", 8));
        break;
      case 10:
        setRender(clip, script2SetBlendMode, script2::Script2Value::fromCString(rt, "difference", 8));
        setRender(clip, script2SetBlendMode, script2::Script2Value::fromInt(rt, 99));
        break;
      case 11: setRender(clip, script2SetCacheAsBitmap, script2::Script2Value::fromCString(rt, "yes", 8)); break;
      case 12:
        setRender(clip, script2SetBlendMode, script2::Script2Value::fromInt(rt, 1));
        setRender(clip, script2SetCacheAsBitmap, script2::Script2Value::fromInt(rt, 0));
        break;
      case 13: geometry(root, current); break;
      case 14:
        // A variables load keeps its clip; a movie loaded into the clip
        // takes its place (the URL is the movie's neighbour), and its clip
        // loader hears how the load goes.
        queueLoad("vars.txt", "_level0.att", 0x80);
        queueLoad("loaded.qpv", "_level0." + current, 0, true);
        // The same movie into level 1, over level 0.
        queueLoad("loaded.qpv", "_level1", 0, true);
        // One from outside the application folder is refused: its clip
        // loader hears why.
        queueLoad("app:/../outside.qpv", "_level0.e", 0, true);
        std::printf("clip step 14: loads into _level0.att and _level0.%s queued\n", current.c_str());
        break;
    }
    if (k >= 9)
      std::printf("clip step %d: blendMode=%s cacheAsBitmap=%s\n", k, readRender(clip, script2GetBlendMode).c_str(),
                  readRender(clip, script2GetCacheAsBitmap).c_str());
    std::printf("clip step %d: _x=%s _alpha=%s _visible=%s _target=%s _name=%s\n", k, read(clip, 0).c_str(),
                read(clip, 6).c_str(), read(clip, 7).c_str(), read(clip, 11).c_str(), read(clip, 13).c_str());
  }
};

// --filter-steps: each firing of the native interval sets the script-2
// filters of a clip of level 0, and prints what they read back as. The
// first step defines glint.filters.BlurFilter and GlowFilter in the root
// movie's _global as a movie's class definitions do (the class from
// ASconstructor, its properties accessors of the class's methods, clone
// from the shared method). Step 1: a blur (quality 20, clamped), then the
// script's object changed (the clip keeps its copy); 2: a glow (alpha and
// strength out of range); 3: a list of numbers, which takes the filters
// away.
struct FilterSteps {
  CorePlayer* player = nullptr;
  StageClipTree* tree = nullptr;
  std::string name;
  int step = 0;

  script2::Script2Runtime& rt() { return player->script2(); }
  void defineClass(script2::Script2Object* filters, const char* className, uint32_t id,
                   std::initializer_list<const char*> properties) {
    script2::Script2Value cls, proto, clone;
    script2::makeNativeFunction(rt(), id, 0, true, &cls);
    if (!cls.isObject() || !script2::getMemberByName(rt(), cls.object(), "prototype", &proto, 0, nullptr)) return;
    filters->setMemberByName(className, cls);
    int32_t method = 1;
    for (const char* p : properties) {
      proto.object()->addNativeAccessor(script2::Script2Value::fromName(rt().intern(p)),
                                        cls.object()->extras()->dispatcher, method, method + 1, 0);
      method += 2;
    }
    script2::makeNativeFunction(rt(), 1112, 1, false, &clone);
    proto.object()->setMemberByName("clone", clone);
  }
  // glint.filters.<className> of the global object, or undefined.
  script2::Script2Value classNamed(const char* className) {
    script2::Script2Value at = script2::Script2Value::fromObject(rt(), player->globalObject(false));
    for (const char* step : {"glint", "filters", className}) {
      script2::Script2Value next;
      if (!at.isObject() || !script2::getMemberByName(rt(), at.object(), step, &next, 0, nullptr)) return {};
      at = next;
    }
    return at;
  }
  // The arguments are copied onto the stack, where the collector sees them.
  script2::Script2Value construct(const char* className, std::initializer_list<script2::Script2Value> args) {
    script2::Script2Value cls = classNamed(className), proto;
    if (!cls.isObject()) return {};
    script2::getMemberByName(rt(), cls.object(), "prototype", &proto, 0, nullptr);
    script2::Script2Value self = script2::Script2Value::newObject(rt());
    self.object()->setProto(proto);
    script2::Script2Value a[8];
    int32_t count = 0;
    for (const script2::Script2Value& v : args)
      if (count < 8) a[count++] = v;
    return script2::callNativeFunction(rt(), cls.object(), self, a, count, true);
  }
  std::string member(const script2::Script2Value& o, const char* m) {
    script2::Script2Value v;
    if (!o.isObject() || !script2::getMemberByName(rt(), o.object(), m, &v, 0, nullptr)) return "-";
    char* text = script2::toCString(rt(), v);
    std::string out = text ? text : "";
    std::free(text);
    return out;
  }
  // The clip's filters as read: their count and each one's class and values.
  std::string readBack(script2::Script2Node* clip) {
    script2::Script2Value list;
    script2GetFilters(*tree, clip, 0, nullptr, &list);
    if (!list.isObject()) return "undefined";
    const int32_t count = list.object()->getLength();
    std::string out = "filters=" + std::to_string(count);
    for (int32_t i = 0; i < count; ++i) {
      script2::Script2Value f, cls, glow = classNamed("GlowFilter");
      list.object()->getElement(i, &f);
      script2::getMemberByName(rt(), f.object(), "constructor", &cls, 0, nullptr);
      if (cls.isObject() && glow.isObject() && cls.object() == glow.object())
        out += " GlowFilter color=" + member(f, "color") + " alpha=" + member(f, "alpha") +
               " strength=" + member(f, "strength") + " quality=" + member(f, "quality");
      else
        out += " BlurFilter blurX=" + member(f, "blurX") + " blurY=" + member(f, "blurY") +
               " quality=" + member(f, "quality");
    }
    return out;
  }
  void next() {
    if (step >= 3) return;
    const int k = ++step;
    SecurityContextScope scope(player->securityContexts(), player->rootSecurityContext());
    script2::Script2Object* global = player->globalObject(true);
    script2::Script2Node* level = tree->levelNode(0);
    script2::Script2Node* clip = level ? tree->childNamed(level, rt().intern(name.c_str()), true, true) : nullptr;
    if (!global || !clip) {
      std::printf("filter step %d: no %s\n", k, global ? "clip" : "global object");
      return;
    }
    auto n = [&](double x) { return script2::Script2Value::fromNumber(rt(), x); };
    script2::Script2Value list = script2::Script2Value::newArray(rt());
    if (k == 1) {
      script2::Script2Value glint = script2::Script2Value::newObject(rt());
      script2::Script2Value filters = script2::Script2Value::newObject(rt());
      global->setMemberByName("glint", glint);
      glint.object()->setMemberByName("filters", filters);
      defineClass(filters.object(), "BlurFilter", 1102, {"blurX", "blurY", "quality"});
      defineClass(filters.object(), "GlowFilter", 1103,
                  {"color", "alpha", "quality", "inner", "knockout", "blurX", "blurY", "strength"});
      script2::Script2Value blur = construct("BlurFilter", {n(6), n(6), n(20)});
      list.object()->push(blur);
      list.object()->push(n(5));
      list.object()->push(script2::Script2Value::fromCString(rt(), "BlurFilter", 8));
      script2::Script2Value ignored;
      script2SetFilters(*tree, clip, 1, &list, &ignored);
      script2::Script2Value wide = n(300);
      blur.object()->setMember(script2::Script2Value::fromName(rt().intern("blurX")), wide);
      std::printf("filter step 1: the script's blur blurX=%s\n", member(blur, "blurX").c_str());
    } else if (k == 2) {
      list.object()->push(construct("GlowFilter", {n(0x00ff00), n(2), n(8), n(8), n(300), n(2)}));
      script2::Script2Value ignored;
      script2SetFilters(*tree, clip, 1, &list, &ignored);
    } else {
      list.object()->push(n(1));
      list.object()->push(n(2));
      script2::Script2Value ignored;
      script2SetFilters(*tree, clip, 1, &list, &ignored);
    }
    std::printf("filter step %d: %s cacheAsBitmap=%s\n", k, readBack(clip).c_str(),
                [&] {
                  script2::Script2Value v;
                  script2GetCacheAsBitmap(*tree, clip, 0, nullptr, &v);
                  return script2::toBoolean(rt(), v) ? "true" : "false";
                }());
  }
};

int32_t stageScaleMode(PlayOptions::ScaleMode m) {
  switch (m) {
    case PlayOptions::ScaleMode::kNoBorder: return StageRoot::kNoBorder;
    case PlayOptions::ScaleMode::kExactFit: return StageRoot::kExactFit;
    case PlayOptions::ScaleMode::kNoScale: return StageRoot::kNoScale;
    case PlayOptions::ScaleMode::kShowAll: break;
  }
  return StageRoot::kShowAll;
}

// What a NetStream on the local connection opens for a name: "app:/" and
// "app-storage:/" URLs inside their folders (by real path), a relative name
// beside the "app:/" content that plays it; nothing else. -1: none.
int localStreamFile(const std::string& bundle, const std::string& storage, const std::string& name,
                    const std::string& baseUrl) {
  std::string url = name;
  const bool hasScheme = name.find(':') != std::string::npos && name.find(':') < name.find('/');
  if (!hasScheme) {
    if (baseUrl.rfind("app:/", 0) != 0 && baseUrl.rfind("app-storage:/", 0) != 0) return -1;
    const size_t cut = baseUrl.find_last_of('/');
    url = baseUrl.substr(0, cut + 1) + name;
  }
  FolderUrlMapper mapper(bundle, storage);
  std::string folder, inside;
  if (!mapper.folderFor(url.c_str(), folder, inside)) return -1;
  int fd = -1;
  if (openInsideFolder(folder, inside, &fd) != FolderOpen::kOpened) return -1;
  return fd;
}

// One picture of a NetStream as <dir>/v<stream>_<ms>.png.
void writeVideoCapture(const std::string& dir, uint32_t stream, uint32_t time, const YuvFrame& picture,
                       YuvConverter* converter) {
  if (picture.width <= 0 || picture.height <= 0) return;
  // In the picture's own matrix and range, as the stream shows it.
  yuvConverterConfigure(converter, picture.matrix >= 1 && picture.matrix <= 3 ? picture.matrix : 0,
                        picture.fullRange);
  std::vector<uint32_t> argb(size_t(picture.width) * size_t(picture.height));
  if (!convertYuvFrame(picture, picture.width, picture.height, converter, reinterpret_cast<uint8_t*>(argb.data()),
                       picture.width * 4))
    return;
  std::vector<uint8_t> rgba(argb.size() * 4);
  for (size_t i = 0; i < argb.size(); ++i) {
    const uint32_t p = argb[i];
    rgba[4 * i] = uint8_t(p >> 16);
    rgba[4 * i + 1] = uint8_t(p >> 8);
    rgba[4 * i + 2] = uint8_t(p);
    rgba[4 * i + 3] = uint8_t(p >> 24);
  }
  char file[64];
  std::snprintf(file, sizeof file, "/v%u_%06u.png", stream, time);
  const std::string failed = standin::host::writePng(dir + file, picture.width, picture.height, rgba.data());
  if (!failed.empty()) std::fprintf(stderr, "tq-play: %s\n", failed.c_str());
}

// The storage folder of a bundle by default: the platform's storage folder
// of an application named as the bundle folder, then "Local Store".
// The debugger settings' text on one line, as tq-play prints it.
std::string settingsLine(const DebuggerConnectionSettings& s) {
  std::string text = debuggerSettingsText(s);
  if (!text.empty()) text.pop_back();
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// --debugger-settings F: the settings F names go into the player's store
// (a missing F holds none); a line that is no setting is reported and
// skipped, and a file too large for a few settings is not read at all.
void readDebuggerSettingsFile(SettingsStore& store, const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return;
  constexpr uintmax_t kMostBytes = 64 * 1024;
  const uintmax_t size = std::filesystem::file_size(path, error);
  std::ifstream in(path, std::ios::binary);
  if (error || !in || size > kMostBytes) {
    std::fprintf(stderr, "tq-play: %s: %s, not read\n", path.c_str(), size > kMostBytes && !error ? "too large" : "unreadable");
    return;
  }
  DebuggerConnectionSettings record;
  store.loadDebuggerSettings(record);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (!readDebuggerSettingsLine(line, &record))
      std::fprintf(stderr, "tq-play: %s:%d: not a debugger setting, ignored\n", path.c_str(), number);
  }
  store.saveDebuggerSettings(record);
}

// Written beside F first and then moved over it: a run that ends half-way
// through leaves the old settings, never a cut file.
void writeDebuggerSettingsFile(const DebuggerConnectionSettings& s, const std::string& path) {
  const std::string text = debuggerSettingsText(s);
  const std::string fresh = path + ".new";
  bool ok = false;
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    ok = bool(out << text) && bool(out.flush());
  }
  std::error_code error;
  if (ok) std::filesystem::rename(fresh, path, error);
  if (!ok || error) {
    std::filesystem::remove(fresh, error);
    std::fprintf(stderr, "tq-play: cannot write the debugger settings to %s\n", path.c_str());
    return;
  }
  std::printf("debugger settings written: %s\n", settingsLine(s).c_str());
  std::fflush(stdout);
}

std::string defaultStorageFolder(const std::string& bundle) {
  std::string name = std::filesystem::path(bundle).filename().string();
  PlatformFileSystem files(name.empty() ? "tq-play" : name, bundle);
  PathString folder;
  if (!files.getStorageDirectory(folder) || !folder.utf8()) return std::string();
  folder.appendPathComponentUtf8("Local Store");
  return folder.utf8() ? std::string(folder.utf8()) : std::string();
}

// --window: the stage's newest presented frame, if any, goes to the window,
// one step per period. False when the window cannot open.
bool showInWindow(standin::host::FrameWindow& window, PlayerStage* screen, int& shown) {
  CaptureDisplayContext* c = screen ? screen->context() : nullptr;
  if (!c || c->framesPresented() == shown) {
    window.idle();
    return true;
  }
  shown = c->framesPresented();
  const int32_t w = c->pixelBuffer()->width(), h = c->pixelBuffer()->height();
  std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
  c->readRgba(rgba.data());
  std::string error;
  if (window.show(rgba.data(), w, h, error)) return true;
  std::fprintf(stderr, "tq-play: %s\n", error.c_str());
  return false;
}

}  // namespace


// Leak checks (sanitizer builds) leave out the system JPEG XR library's
// allocations: it loses the working storage of an interleaved alpha plane
// at the end of each such encode (BitmapData.encode) and decode. Nor
// fontconfig's: the web view draws through cairo's font faces, which keep
// fontconfig's configuration and caches for the process's life.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjpegxr.so\nleak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
  PlayCommand command = parsePlayCommand(argc, argv);
  if (command.kind == PlayCommand::Kind::kHelp) {
    std::printf("%s\n%s", kPlayUsage, kPlayHelp);
    return 0;
  }
  if (command.kind == PlayCommand::Kind::kError) {
    std::fprintf(stderr, "tq-play: %s\n%s", command.error.c_str(), kPlayUsage);
    return 2;
  }
  const PlayOptions& options = command.options;
  // The language the stand-ins report and the generators' seed, before
  // anything reads them.
  if (!options.language.empty()) {
    standin::host::DeviceProfile device = standin::host::deviceProfile();
    device.languages = options.language;
    standin::host::setDeviceProfile(device);
  }
  if (options.randomSeedGiven) setScriptRandomSeed(options.randomSeed);
  // The application's audio session: sound output sets it up and follows it.
  ios::IosAudioSession::install();
  const int frames = options.frames;
  const bool showWindow = options.window;
  std::string url = options.url, captureDir = options.captureDir;
  PlayerStage::Window window;
  if (options.width > 0) {
    window.width = options.width;
    window.height = options.height;
  }
  if (options.sizeGiven) window.scaleMode = stageScaleMode(options.scaleMode);
  window.contentScale = options.contentScale;
  char resolved[PATH_MAX];
  if (!realpath(options.bundle.c_str(), resolved) || !std::filesystem::is_directory(resolved)) {
    std::fprintf(stderr, "tq-play: no bundle folder %s\n", options.bundle.c_str());
    return 2;
  }
  const std::string bundle = resolved;
  // Camera files are checked whole before the run starts.
  for (const std::string& file : options.cameras) {
    std::string error;
    if (!standin::avfoundation::addCaptureDeviceFile(file, &error)) {
      std::fprintf(stderr, "tq-play: %s\n", error.c_str());
      return 2;
    }
  }
  // Players find the devices through their camera service.
  media::installCameraSupport();
  // The microphone's file too is checked whole first.
  if (!options.micInput.empty()) {
    std::string error;
    if (!standin::audiotoolbox::setMicrophoneInputFile(options.micInput, &error)) {
      std::fprintf(stderr, "tq-play: microphone file '%s': %s\n", options.micInput.c_str(), error.c_str());
      return 2;
    }
  }
  // Telemetry: the bundle folder's settings file, else --telemetry.
  TelemetrySettings launchTelemetry, telemetrySettings;
  if (!options.telemetry.empty()) {
    std::string error;
    if (!launchTelemetry.applyLaunchList(options.telemetry, &error)) {
      std::fprintf(stderr, "tq-play: %s\n", error.c_str());
      return 2;
    }
  }
  telemetrySettings.load(bundle, &launchTelemetry);
  DebuggerSettings debuggerSettings;
  if (options.debug && !parseDebuggerTarget(options.debugTarget, &debuggerSettings)) {
    std::fprintf(stderr, "tq-play: --debug wants HOST[:PORT], prompt[:PORT] or listen[:PORT], got '%s'\n", options.debugTarget.c_str());
    return 2;
  }
  // An explicit storage folder must exist; the default one may not yet
  // (its URLs then name missing files).
  std::string storage = options.storage;
  if (!storage.empty()) {
    if (!realpath(storage.c_str(), resolved) || !std::filesystem::is_directory(resolved)) {
      std::fprintf(stderr, "tq-play: no storage folder %s\n", storage.c_str());
      return 2;
    }
    storage = resolved;
  } else {
    storage = defaultStorageFolder(bundle);
  }
  if (!options.caFile.empty() || !options.resolve.empty()) {
    standin::cfnetwork::NSURLSessionConfiguration session;
    if (!options.caFile.empty()) {
      std::ifstream ca(options.caFile);
      if (!ca || !std::filesystem::is_regular_file(options.caFile)) {
        std::fprintf(stderr, "tq-play: cannot read the CA file %s\n", options.caFile.c_str());
        return 2;
      }
      session.caFile = std::filesystem::absolute(options.caFile).string();
    }
    session.resolve = options.resolve;
    standin::cfnetwork::setSharedSessionConfiguration(session);
  }
  if (!captureDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(captureDir, ec);
    if (ec || !std::filesystem::is_directory(captureDir)) {
      std::fprintf(stderr, "tq-play: cannot make the capture folder %s\n", captureDir.c_str());
      return 2;
    }
    captureDir = std::filesystem::absolute(captureDir).lexically_normal().string();
  }
  // A malformed scenario stops the run before anything loads.
  std::optional<standin::host::Scenario> scenarioFile;
  if (!options.scenario.empty()) {
    standin::host::ScenarioResult read = standin::host::readScenarioFile(options.scenario);
    if (!read.ok) {
      std::fprintf(stderr, "tq-play: %s\n", read.error.c_str());
      return 2;
    }
    scenarioFile = std::move(read.scenario);
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The platform window of the stage: its display context shows the frames
  // through GL for the cpu renderer. It outlives the player (the runtime is
  // shut down below, before it goes).
  std::unique_ptr<ios::EaglStageWindow> stageWindow;
  if (options.renderer != "software") {
    stageWindow = std::make_unique<ios::EaglStageWindow>(options.renderer, captureDir, options.glSamples);
    window.platform = stageWindow.get();
    if (options.fullScreen) stageWindow->setFullScreenDrawable(SRECT{0, options.drawableWidth, 0, options.drawableHeight});
  }

  if (!processHeap()) heapInit(HeapConfig());
  api_library::registerWithPlayer();
  registerMovieRecord(&firstlight::gen::kRecord);
  registerMovieRecord(&testdoc::gen::kRecord);
  registerMovieRecord(&systemdoc::gen::kRecord);
  registerMovieRecord(&netdoc::gen::kRecord);
  registerMovieRecord(&eventsdoc::gen::kRecord);
  registerMovieRecord(&geomdoc::gen::kRecord);
  registerMovieRecord(&bmpdoc::gen::kRecord);
  registerMovieRecord(&bmpdrawdoc::gen::kRecord);
  registerMovieRecord(&sodoc::gen::kRecord);
  // The game library and its test documents.
  registerMovieRecord(&game::gen::kRecord);
  registerMovieRecord(&gamedocs::gen::kRecord);
  registerMovieRecord(&filesdoc::gen::kRecord);
  registerMovieRecord(&filerefdoc::gen::kRecord);
  registerMovieRecord(&sqldoc::gen::kRecord);
  registerMovieRecord(&navdoc::gen::kRecord);
  registerMovieRecord(&globdoc::gen::kRecord);
  registerMovieRecord(&sounddoc::gen::kRecord);
  registerMovieRecord(&telemetrydoc::gen::kRecord);
  registerMovieRecord(&workerdoc::gen::kRecord);
  registerMovieRecord(&dispdoc::gen::kRecord);
  registerMovieRecord(&textdoc::gen::kRecord);
  registerMovieRecord(&sockdoc::gen::kRecord);
  registerMovieRecord(&serverdoc::gen::kRecord);
  registerMovieRecord(&xmldoc::gen::kRecord);
  registerMovieRecord(&loaderdoc::gen::kRecord);
  registerMovieRecord(&loaderpeer::gen::kRecord);
  registerMovieRecord(&htmlcontent::gen::kRecord);
  registerMovieRecord(&netmondoc::gen::kRecord);
  registerMovieRecord(&mediadoc::gen::kRecord);
  registerMovieRecord(&netcdoc::gen::kRecord);
  registerMovieRecord(&streamdoc::gen::kRecord);
  registerMovieRecord(&tlsdoc::gen::kRecord);
  registerMovieRecord(&renderdoc::gen::kRecord);
  registerMovieRecord(&xformdoc::gen::kRecord);
  registerMovieRecord(&projdoc::gen::kRecord);
  registerMovieRecord(&cubedoc::gen::kRecord);
  registerMovieRecord(&vtexdoc::gen::kRecord);
  registerMovieRecord(&svideodoc::gen::kRecord);
  registerMovieRecord(&camdoc::gen::kRecord);
  registerMovieRecord(&ctx3ddoc::gen::kRecord);
  registerMovieRecord(&drawdoc::gen::kRecord);
  registerMovieRecord(&desktopdoc::gen::kRecord);
  registerMovieRecord(&clipdoc::gen::kRecord);
  registerMovieRecord(&miscdoc::gen::kRecord);
  registerMovieRecord(&sensordoc::gen::kRecord);
  registerMovieRecord(&micdoc::gen::kRecord);
  registerMovieRecord(&stagetextdoc::gen::kRecord);
  registerMovieRecord(&webdoc::gen::kRecord);
  registerMovieRecord(&vecl::gen::kRecord);
  registerMovieRecord(&veclprobe::gen::kRecord);
  // Stage texts get the uikit stand-in's text controls.
  ios::CTStageText::install();
  ios::TextEditController::install();
  ios::FieldPasteboard::install();
  ios::PasteboardClipboard::install();
  installScript3Amf0Codec();

  // Sound plays into a capture whose clock follows the virtual one.
  const bool audioCapture = !options.audioCapture.empty();
  if (audioCapture) audio_capture::start();
  int64_t audioFramesPlayed = 0;
  double audioFrameClock = 0;
  VirtualClock clock;
  // The run loop of modal dialogs (the debugger's connection dialogs),
  // which wait inside a player step. Their time is the virtual clock's, as
  // every step's is. A dialog the scenario answers (its next line presses
  // or types into an alert) passes on that clock alone, the scenario's
  // alert lines firing at their times. One it does not answer ends as
  // cancelled at once when only its buttons could end it (nobody is there
  // to press them); the countdown that waits for a debugger program to
  // connect waits each step's length in real time as well, so that a
  // debugger started by hand, or by a test, can reach it.
  struct PlayModalLoop final : ModalRunLoop {
    VirtualClock* clock = nullptr;
    PlayScenario* scenario = nullptr;
    int64_t loopMs = 0, frames = 0;  // the step the dialog waits in (its time without dialogs)
    int64_t dialogMicros = 0;        // the time dialogs took, all told
    bool runModalStep(double seconds, bool outsideMayAnswer) override {
      const bool scripted = scenario && scenario->nextIsAlertLine();
      if (!scripted && !outsideMayAnswer) return false;
      const auto micros = int64_t(seconds * 1e6);
      if (!scripted) std::this_thread::sleep_for(std::chrono::microseconds(micros));
      clock->advanceMicroseconds(uint64_t(micros));
      dialogMicros += micros;
      if (scenario) scenario->fireAlertLines(loopMs + dialogMicros / 1000, frames);
      return true;
    }
  } modalLoop;
  modalLoop.clock = &clock;
  HeadlessPlatformPlayer platform(&clock);
  platform.setModalRunLoop(&modalLoop);
  AppRuntime* runtime = getAppRuntime();
  runtime->setPlatform(&platform);
  runtime->setScriptCoreFactory(makePlayerScriptCore);
  // The application registers itself before its root movie loads: its id
  // is the descriptor's, else the bundle folder's name.
  std::filesystem::path bundlePath(bundle);
  if (bundlePath.filename().empty()) bundlePath = bundlePath.parent_path();
  BundleDescriptor descriptor = readBundleDescriptor(bundle);
  if (!descriptor.error.empty()) std::fprintf(stderr, "tq-play: %s\n", descriptor.error.c_str());
  // The stage pans over the soft keyboard unless the application asks it not to.
  ios::StageViewPan::shared().setPanningEnabled(descriptor.softKeyboardBehavior != "none");
  // The bundle is the application's: its Info.plist lists its own fonts.
  standin::foundation::NSBundle::setMainBundlePath(bundle);
  runtime->registerApplication({descriptor.id.empty() ? bundlePath.filename().string() : descriptor.id, "",
                                descriptor.version, descriptor.text, false, descriptor.stackTraces});
  runtime->init(bundle, url, options.debug, false, options.debug ? options.debugTarget.c_str() : nullptr);
  CorePlayer* player = runtime->player();
  if (!player) {
    std::fprintf(stderr, "tq-play: the player did not start\n");
    return 1;
  }
  // The launch counts as the first user input (user presence).
  player->noteUserInput();
  // Root content that is not a movie is shown by a generated movie whose
  // script block names the record that shows it.
  {
    std::vector<uint8_t> stub(4, 0);
    const pc::Digest& digest = htmlcontent::gen::kRecord.digest;
    stub.insert(stub.end(), digest.bytes, digest.bytes + sizeof digest.bytes);
    player->setRootContentScript(std::move(stub));
  }
  // A descriptor in the application namespace names the API version its
  // content was made for (the player offers no newer API), and says
  // whether back buffers have depth and stencil (render mode "direct"
  // with depthAndStencil exactly "true"). Without one every request stands.
  if (descriptor.present) {
    if (descriptor.namespaceUri.rfind(ios::kDescriptorNamespacePrefix, 0) == 0) {
      const int32_t version = ios::descriptorNamespaceCode(descriptor.namespaceUri);
      player->setDescriptorVersion(version);
      player->lowerApiVersion(version);
    }
    player->setDescriptorDepthAndStencil(descriptor.renderMode == "direct" &&
                                         descriptor.depthAndStencil == "true");
  }
  // Stage web views load app: pages from the bundle and app-storage: pages
  // from the storage folder.
  {
    ios::WebViewEnvironment web = ios::IosWebViewHostServices::defaultEnvironment();
    web.applicationFolder = bundle;
    web.storageFolder = storage;
    web.applicationName = descriptor.title.empty() ? bundlePath.filename().string() : descriptor.title;
    player->setHostServices(std::make_unique<ios::IosWebViewHostServices>(std::move(web)));
  }
  // The permission service of the player; a scenario's `permission` lines
  // answer its prompts. The saved-photos album is a folder of the storage
  // folder, so a run's pictures stay with its data.
  ios::PlatformPermissions::install(player);
  standin::uikit::setSavedPhotosFolder(storage + "/SavedPhotos");
  if (options.freeMemory >= 0) ios::setMediaFreeMemory(options.freeMemory);
  // The stage window, before the root movie loads: the window host's
  // render mode (cpu for the software and cpu renderers) and the
  // descriptor's initial title.
  api_library::makeStageWindow(options.renderer == "gl" ? 2 : options.renderer == "direct" ? 3 : 1, descriptor.title);
  if (telemetrySettings.hasAddress()) {
    playerEntry(player, kCallbackEntry, [&] {
      auto telemetry = PlayerTelemetry::open(*player, telemetrySettings);
      // A profiler listening now takes the stream from its first record.
      if (!telemetry->waitForConnection())
        std::fprintf(stderr, "tq-play: no profiler at %s:%d\n", telemetrySettings.host.c_str(),
                     telemetrySettings.port);
      // Workers' players stream to the same profiler, each naming this
      // player as their root.
      const uint32_t rootInstance = telemetry->instance();
      setWorkerTelemetryOpener([telemetrySettings, rootInstance](CorePlayer& worker) {
        auto workerTelemetry = PlayerTelemetry::open(worker, telemetrySettings, rootInstance);
        workerTelemetry->waitForConnection();
        return std::unique_ptr<PlayerTelemetryOutlet>(std::move(workerTelemetry));
      });
      player->setTelemetry(std::move(telemetry));
    });
  }
  // The debugger session waits for the root movie's debugger tag.
  DebuggerConnectionSettings debuggerSettingsRead, debuggerSettingsLatest;
  if (options.debug) {
    playerEntry(player, kCallbackEntry, [&] {
      if (!options.debuggerSettings.empty()) {
        readDebuggerSettingsFile(player->settings(), options.debuggerSettings);
        player->settings().loadDebuggerSettings(debuggerSettingsRead);
        std::printf("debugger settings read: %s\n", settingsLine(debuggerSettingsRead).c_str());
        std::fflush(stdout);
      }
      auto session = std::make_unique<PlayerDebugSession>(*player, debuggerSettings);
      player->settings().loadDebuggerSettings(debuggerSettingsLatest);
      session->setSettingsWritten([&](const DebuggerConnectionSettings& s) { debuggerSettingsLatest = s; });
      player->setDebugger(std::move(session));
    });
    // Each stop the debugger holds the player at, as it begins and ends.
    player->setDebuggerStopListener(
        [](bool stopped) { std::printf("debugger stop: %s\n", stopped ? "set" : "cleared"); });
  }
  int status = 0;
  // Every run has a display list (script's display objects, hit tests and
  // loads depend on it); frames are painted into memory unless they are
  // captured or shown.
  PlayerStage* screen = nullptr;
  // Holds nothing: one for every run, outliving each player.
  static StoredVideoDecoders storedVideo;
  {
    playerEntry(player, kCallbackEntry, [&] {
      auto stage = std::make_unique<PlayerStage>(*player, captureDir, window);
      stage->setEmbeddedVideoDecoders(&storedVideo);
      screen = stage.get();
      player->setScreen(std::move(stage));
    });
  }
  // The clip tree answers the player's script-2 questions about clips.
  std::unique_ptr<StageClipTree> clipTree;
  if (screen) {
    clipTree = std::make_unique<StageClipTree>(*player, *screen);
    clipTree->setStaticTextReader(std::make_unique<text::StaticTextCharactersReader>());
    player->setClipTree(clipTree.get());
  }
  std::unique_ptr<PlayScenario> scenario;
  if (scenarioFile) {
    scenario = std::make_unique<PlayScenario>(std::move(*scenarioFile), player, captureDir);
    scenario->setScreen(screen);
    modalLoop.scenario = scenario.get();
  }
  {
    PlatformFileSystem files;
    FolderUrlMapper folder(bundle, storage);
    LocalStreamFactory streams(player, player->collector(), &files, &folder);
    player->setStreamSource(&streams);
    player->setFileSystem(&files);
    player->setApplicationFolder(bundle);
    PlatformFileSystem scriptFiles;
    player->setScriptFileSystem(&scriptFiles);
    bool loadFailed = false;
    player->setLoadReport([&](const std::string& line) {
      std::printf("%s\n", line.c_str());
      loadFailed = true;
    });
    auto* core = static_cast<PlayerScriptCore*>(player->scriptCore());
    // Capabilities describe the device as the platform knows it when asked
    // (its profile, the host's machine, the root movie's version), the
    // server string included, with the screen size the main screen's, as
    // Screen describes it. Headless and windowed runs answer alike.
    player->setPlatformCapabilities([player] {
      LoadedMovie* root = player->rootTimeline();
      ios::DeviceFacts facts = ios::deviceFacts(root ? root->movieVersion() : 51);
      ios::DeviceScreenService screens;
      if (std::unique_ptr<ScreenDescription> main = screens.mainScreen()) {
        facts.screenX = static_cast<uint32_t>(main->bounds.width());
        facts.screenY = static_cast<uint32_t>(main->bounds.height());
      }
      return ios::platformCapabilities(facts);
    });
    // Both engines read the player's one record and server string.
    if (core)
      core->capabilities().query = [player](CapabilityMembers& members) { fillPlayerCapabilities(members, *player); };
    if (core)
      core->setTraceSink([](std::string_view line) {
        std::printf("trace: %.*s\n", int(line.size()), line.data());
      });
    if (core) core->setTimeoutReport([](std::string_view line) { std::printf("%.*s\n", int(line.size()), line.data()); });
    if (core) core->setNetworkingMode(options.networkingMode);
    // Local shared objects: application content keeps them in the local
    // store named by the bundle folder (the application id until the
    // bundle carries one); their reports go to the console.
    app_shared_objects::ConsoleReports sharedObjectReports;
    PlayerSharedObjects sharedObjects(files, &sharedObjectReports, std::filesystem::path(bundle).filename().string());
    app_shared_objects::configureHost(sharedObjects, *player);
    amf::AmfSharedObjectBodyCodec sharedObjectBodies(player->script2());
    sharedObjects.setBodyCodec(&sharedObjectBodies);
    if (core) core->setSharedObjectHost(&sharedObjects);
    // The script-2 class's objects, over the same host.
    netconnection::Script2SharedObjects script2SharedObjects(player, &sharedObjects);
    // NetConnections: serviced each frame, closed before the content.
    netconnection::ScriptConnections netConnections;
    // Remote calls over HTTP go through the player's URL loading.
    netconnection::PlayerRemotingPoster remotingPoster(player);
    netConnections.setRemotingPoster(&remotingPoster);
    netConnections.setTelemetry(player->telemetry());
    if (core) core->setNetConnectionHost(&netConnections);
    // Remote shared objects ride on those connections.
    netconnection::RemoteSharedObjects remoteSharedObjects(
        core ? core->collector() : nullptr, player->script2(), netConnections,
        [&clock] { return double(clock.monotonicMicroseconds()) / 1000.0; });
    sharedObjects.setRemoteHost(&remoteSharedObjects);
    // And so do the script-2 class's.
    script2SharedObjects.setClock([&clock] { return double(clock.monotonicMicroseconds()) / 1000.0; });
    netConnections.setScript2RemoteObjects(&script2SharedObjects);
    // Their sound plays in the player's mixer (and so reaches the audio
    // capture), each stream on a stream channel of its own; made before the
    // streams, which close their sounds as they go.
    //
    // A stream's clock keeps to its sound as the output plays it where that
    // output keeps time with the player: the capture (on the virtual clock)
    // or a window's device. A headless run without the capture plays into
    // a device on the wall clock, which would make its pictures depend on
    // the machine's speed: there the streams keep to the virtual clock.
    struct StreamSoundInMixer final : stream::StreamSoundOutput {
      CorePlayer* player;
      bool keepsPosition;
      StreamSoundInMixer(CorePlayer* p, bool keeps) : player(p), keepsPosition(keeps) {}
      PlayerSound* sound() {
        player->soundSink();  // made on first use
        return player->playerSound();
      }
      static PlayerSound::NetStreamSound* of(Sound* s) { return reinterpret_cast<PlayerSound::NetStreamSound*>(s); }
      Sound* openSound(const void* stream) override {
        PlayerSound* ps = sound();
        return ps ? reinterpret_cast<Sound*>(ps->startNetStreamSound(stream)) : nullptr;
      }
      void pcm(Sound* s, const std::vector<uint8_t>& pcm, const PcmFormat& f) override {
        if (PlayerSound* ps = player->playerSound())
          ps->netStreamPcm(of(s), pcm.data(), pcm.size(), f.sampleRate, f.channels, f.bytesPerSample);
      }
      void pcmAt(Sound* s, uint32_t time, const std::vector<uint8_t>& pcm, const PcmFormat& f) override {
        if (PlayerSound* ps = player->playerSound())
          ps->netStreamPcm(of(s), pcm.data(), pcm.size(), f.sampleRate, f.channels, f.bytesPerSample, time);
      }
      // The stream's clock keeps to its sound as the output plays it.
      Position position(Sound* s) override {
        if (!keepsPosition) return {};
        PlayerSound* ps = player->playerSound();
        if (!ps) return {Position::kSilent, 0};
        const PlayerSound::NetStreamPosition p = ps->netStreamPosition(of(s));
        switch (p.state) {
          case PlayerSound::NetStreamPosition::kHeard:
            return {Position::kHeard, p.ms};
          case PlayerSound::NetStreamPosition::kWaiting:
            return {Position::kWaiting, 0};
          default:
            return {Position::kSilent, 0};
        }
      }
      void setTransform(Sound* s, const SoundTransformRecord& t) override {
        if (PlayerSound* ps = player->playerSound()) ps->setNetStreamTransform(of(s), t);
      }
      void setPaused(Sound* s, bool paused) override {
        if (PlayerSound* ps = player->playerSound()) ps->setNetStreamPaused(of(s), paused);
      }
      void setCatchUp(Sound* s, int32_t hint) override {
        if (PlayerSound* ps = player->playerSound()) ps->setNetStreamCatchUp(of(s), hint);
      }
      void closeSound(Sound* s) override {
        if (PlayerSound* ps = player->playerSound()) ps->stopNetStreamSound(of(s));
      }
    } streamSound(player, audioCapture || options.window);
    // NetStreams on the local connection: files of the bundle (and of the
    // storage folder) by real path, stepped after the connections' service.
    stream::ScriptStreams netStreams(
        [&clock] { return uint32_t(clock.monotonicMicroseconds() / 1000); },
        [&](const std::string& name, const std::string& baseUrl) {
          return localStreamFile(bundle, storage, name, baseUrl);
        });
    netStreams.setSoundOutput(&streamSound);
    // MP4 files and playlists a stage video or a video texture shows play in
    // the platform's video player.
    netStreams.setPlatformVideo(true);
    // http and https streams play as they download, through the player's
    // URL loader and its stream feed consumer.
    netStreams.setDownloader(
        [player](const std::string& url, std::shared_ptr<StreamFeedTarget> target) -> std::function<void()> {
          LoaderUrlRequestHandler* loading = player->urlLoading();
          if (!loading) return {};
          auto* consumer = new (player->collector()) NetStreamFeedConsumer(std::move(target));
          LoaderUrlRequestHandler::ConsumerLoad o;
          o.flags = kRequestNetStream;
          o.holderKind = 2;
          o.movieVersion = player->getRootMovieVersion();
          UrlLoader* loader = loading->startConsumerLoad(ParsedUrl(url.c_str(), nullptr, false), consumer, o);
          if (!loader) return {};
          auto held = std::make_shared<GCRoot<UrlLoader>>(player->collector(), loader);
          // Failing the load stops its stream; the consumer's target has let go.
          return [held] {
            if (UrlLoader* l = held->get(); l && !l->closed()) l->onError("the stream closed");
          };
        });
    YuvConverter* videoCaptureConverter = nullptr;
    if (!options.videoCaptureDir.empty()) {
      std::error_code made;
      std::filesystem::create_directories(options.videoCaptureDir, made);
      videoCaptureConverter = yuvConverterCreate(0, false);
      netStreams.setPictureSink([&](uint32_t number, uint32_t time, const YuvFrame& picture) {
        writeVideoCapture(options.videoCaptureDir, number, time, picture, videoCaptureConverter);
        // When it showed, on the sound capture's clock (its frame heard
        // then), so a run can be checked for sound keeping to pictures.
        if (audioCapture)
          std::printf("picture v%u_%06u at sound frame %lld\n", number, time, (long long)audioFramesPlayed);
      });
    }
    // Each playback's statistics go to the player's statistics log when
    // its switch (bit 0 of EnableFileLogging) is on.
    // "rtmfp:" connections with the configured packet key and TURN server;
    // the line about a missing key goes where the run's output goes.
    rtmfp::installRtmfpTransport(player->globals() ? player->globals()->config().rtmfpSessionKey : std::string(),
                                 [](const std::string& line) {
                                   std::printf("%s\n", line.c_str());
                                   std::fflush(stdout);
                                 },
                                 player->globals() ? player->globals()->config().rtmfpTurnProxy : std::string());
    if (CoreGlobals* globals = player->globals())
      netStreams.setStatisticsLog(
          [globals](const std::string& line) { globals->logMessage(kLogPlayerStats, "%s", line.c_str()); });
    netStreams.setTelemetry(player->telemetry());
    // Streams of server connections play what their server sends.
    netStreams.setServerCores([&netConnections](NetConnectionLink& link) { return netConnections.coreOf(&link); });
    if (core) core->setNetStreamHost(&netStreams);
    // The script-2 NetConnection and NetStream classes open theirs on the
    // same host; the XML classes serve the documents AMF0 values carry.
    stream::installScript2NetStreams();
    script2xml::installScript2XmlDocuments();
    xmlsocket::installScript2XmlSocket();
    player->setStreamMemorySource(&netStreams);
    // The Camera class's cameras (the --camera files), drawn into their
    // videos in the same service step as the streams' pictures.
    media::PlayerCameraHost cameraHost;
    if (core) core->setCameraHost(&cameraHost);
    media::installScript2Camera();
    struct ConnectionsThenStreams final : PlayerNetService {
      netconnection::ScriptConnections& connections;
      stream::ScriptStreams& streams;
      media::PlayerCameraHost& cameras;
      ConnectionsThenStreams(netconnection::ScriptConnections& c, stream::ScriptStreams& s,
                             media::PlayerCameraHost& k)
          : connections(c), streams(s), cameras(k) {}
      void serviceFrame() override {
        connections.serviceFrame();
        streams.serviceFrame();
        cameras.service();
      }
      void afterFrameScripts() override { connections.afterFrameScripts(); }
      void setMediaPaused(bool paused) override { streams.setMediaPaused(paused); }
      void defineScript2Classes(script2::Script2Runtime& rt, script2::Script2Object* global) override {
        connections.defineScript2Classes(rt, global);
      }
      void shutdown() override {
        streams.shutdown();
        connections.shutdown();
      }
    } netService(netConnections, netStreams, cameraHost);
    player->setNetService(&netService);
    // The script-2 class's objects are written first.
    app_shared_objects::AtClose sharedObjectsAtClose(sharedObjects);
    sharedObjectsAtClose.before = [](CorePlayer& p, void* script2) {
      playerEntry(&p, kShutdownEntry, [&] {
        static_cast<netconnection::Script2SharedObjects*>(script2)->closeAll(!heapIsAborting());
      });
    };
    sharedObjectsAtClose.beforeData = &script2SharedObjects;
    player->setSharedObjectCloseStep(&sharedObjectsAtClose);
    // Workers keep objects of their own in the same folders.
    app_shared_objects::installWorkerHosts(std::filesystem::path(bundle).filename().string());
    // The File and FileStream classes: the bundle is the application
    // folder (read-only), the storage folder that of app-storage: URLs.
    PlayerFileServices fileServices(&scriptFiles, bundle, storage, player);
    if (core) {
      core->setFileServices(&fileServices);
      core->setZipServices(&zip::scriptZipServices());
      core->setSqlServices(&sql::scriptSqlServices());
      // Workers copy the folder's native path (they have no file services).
      ScriptFile folder;
      if (!fileServices.applicationDirectory(&folder).failed()) core->recordApplicationDirectory(folder.path);
    }
    // File dialogs: the scenario's "dialog" lines answer them in turn;
    // without one each ends cancelled. The services take only app: and
    // app-storage: answers.
    struct ScenarioDialogs final : ScriptDialogHost {
      PlayScenario* scenario;
      explicit ScenarioDialogs(PlayScenario* s) : scenario(s) {}
      bool answerDialog(const ScriptDialogRequest&, std::vector<std::string>* chosen) override {
        return scenario && scenario->takeDialogAnswer(chosen) && !chosen->empty();
      }
    } scenarioDialogs(scenario.get());
    fileServices.setDialogHost(&scenarioDialogs);
    // The script-2 file references share those dialogs and the uploads.
    api::natives::installScript2FileReferences();
    api::natives::installScript2StyleSheet();
    api::natives::installScript2TextFormat();
    api::natives::installScript2TextField();
    // The script-2 Microphone over the process's microphone service; its
    // objects are what a script-2 stream's attachAudio takes.
    api::natives::installScript2Microphones();
    stream::setScript2MicrophoneDevices(&api::natives::script2MicrophoneDevice);

    int32_t shown = -2;
    bool bound = false, constructed = false;
    // What changed since the last look: the frame, the document class.
    auto report = [&] {
      LoadedMovie* root = player->rootTimeline();
      if (!root) return false;
      if (root->currentFrame() != shown) {
        shown = root->currentFrame();
        if (shown >= 0) std::printf("frame %d\n", shown);
      }
      playerEntry(player, kCallbackEntry, [&] {
        const bool hasClass = core && core->movieRootClass(root);
        if (hasClass && !bound) {
          bound = true;
          std::printf("document class bound\n");
        }
        // A root without a document class is made a MovieClip: no news.
        if (hasClass && core->movieRootObject(root) && !constructed) {
          constructed = true;
          std::printf("document class constructed\n");
        }
      });
      return true;
    };
    playerEntry(player, kCallbackEntry, [&] { player->loadMovie(url.c_str()); });
    // --interval: a native function fired by a script-2 interval, counted.
    struct IntervalState {
      uint64_t firings = 0;
      ClipSteps steps;
      FilterSteps filters;
      Script2ProgramSteps program;
      CorePlayer* capabilities = nullptr;
    } intervalState;
    if (options.script2Capabilities) intervalState.capabilities = player;
    uint64_t& intervalFirings = intervalState.firings;
    if (!options.clipSteps.empty() && clipTree)
      intervalState.steps = ClipSteps{player, screen, clipTree.get(), options.clipSteps, 0};
    if (!options.filterSteps.empty() && clipTree)
      intervalState.filters = FilterSteps{player, clipTree.get(), options.filterSteps, 0};
    if (!options.script2Program.empty() && clipTree)
      intervalState.program = Script2ProgramSteps{player, clipTree.get(), options.script2Program, 0};
    std::unique_ptr<GCRootRC<script2::Script2Object>> intervalFunction;
    if (options.intervalMs > 0) {
      playerEntry(player, kCallbackEntry, [&] {
        script2::Script2Runtime& rt = player->script2();
        script2::Script2Object* fn = script2::Script2Object::create(rt);
        fn->setNativeDispatcher([](script2::NativeCallRecord* r) {
          auto* state = reinterpret_cast<IntervalState*>(r->method);
          ++state->firings;
          if (state->steps.tree) state->steps.next();
          if (state->filters.tree) state->filters.next();
          if (state->program.tree) state->program.next();
          if (state->capabilities && state->firings == 1) script2CapabilitiesStep(state->capabilities);
        });
        fn->setNativePeer(reinterpret_cast<uintptr_t>(&intervalState));
        intervalFunction = std::make_unique<GCRootRC<script2::Script2Object>>(player->collector(), fn);
        script2::Script2Value args[2] = {script2::Script2Value::fromObject(rt, fn),
                                         script2::Script2Value::fromInt(rt, options.intervalMs)};
        player->script2IntervalFunction(0, args, 2);
      });
    }
    report();
    // Once the root content has arrived: the stage window and the first
    // "invoke" with what followed "--" on the command line.
    bool invoked = false;
    bool script2ObjectDone = false;
    bool script2ListDone = false;
    bool script2ConnectDone = false;
    bool script2XmlSocketDone = false;
    bool script2LoadVarsDone = false;
    bool script2XmlDone = false;
    bool script2LoadLevelDone = false;
    bool script2VariablesDone = false;
    bool script2LocalDone = false;
    bool componentCacheDone = false;
    bool inputListenersDone = false;
    auto invokeOnce = [&] {
      LoadedMovie* root = player->rootTimeline();
      if (invoked || !core || !root || !player->rootStarted()) return;
      bool ready = false;
      playerEntry(player, kCallbackEntry, [&] { ready = core->movieToplevel(root) != nullptr; });
      if (!ready) return;
      invoked = true;
      playerEntry(player, kCallbackEntry, [&] {
        api_library::bindStageWindow(player);
        api_library::dispatchInvoke(player, options.invokeArguments);
      });
    };
    // A scenario's quit closes the stage window: "closing", "close" and
    // "exiting" reach the movie, and a prevented default keeps it running
    // (not for a terminate).
    auto quitAccepted = [&] {
      if (!scenario || !scenario->quit()) return false;
      bool end = true;
      playerEntry(player, kCallbackEntry, [&] { end = api_library::closeStageWindow(player); });
      if (end || scenario->terminated()) return true;
      scenario->clearQuit();
      return false;
    };
    std::unique_ptr<standin::host::FrameWindow> frameWindow;
    if (showWindow) frameWindow = std::make_unique<standin::host::FrameWindow>("tq-play", 16667);
    int windowFrame = 0;
    bool screenSaverOff = false;
    std::map<uintptr_t, uint32_t> scopeNumbers;
    auto logActions = [&] {
      if (!options.actionLog) return;
      for (const ActionRun& run : player->actionRecorder().take()) {
        uint32_t scope = 0;
        if (run.scope) scope = scopeNumbers.emplace(run.scope, uint32_t(scopeNumbers.size() + 1)).first->second;
        std::printf("action %s\n", formatActionRun(run, scope).c_str());
      }
    };
    // --image-memory: one line whenever the tracker's counts change.
    struct { int64_t bytes = -1, purged = -1; int32_t resources = -1; } imageMemorySeen;
    auto logImageMemory = [&](int step) {
      if (!options.imageMemory) return;
      ResourceTracker& t = player->resourceTracker();
      if (t.totalBytes() == imageMemorySeen.bytes && t.resourceCount() == imageMemorySeen.resources &&
          t.purgedResources() == imageMemorySeen.purged)
        return;
      imageMemorySeen = {t.totalBytes(), t.purgedResources(), t.resourceCount()};
      std::printf("image memory step %d: %lld bytes in %d resources, %lld purged\n", step,
                  (long long)t.totalBytes(), int(t.resourceCount()), (long long)t.purgedResources());
    };
    // --cache-log: the cached images a step painted, composited and
    // scrolled, painted only where a descendant changed (the image pixels
    // painted so in brackets; of those, filtered
    // only where the change reaches), and of those painted, the ones whose
    // filters ran on the GPU, and the ones mostly off the window painted
    // only where they show.
    uint64_t cachePainted = 0, cacheComposited = 0, cacheScrolled = 0, cacheGpuFiltered = 0, cachePartly = 0,
             cacheRefiltered = 0, cachePartlyPixels = 0, cacheInView = 0;
    std::vector<std::string> cacheSurfacesSeen;
    auto logCaches = [&](int step) {
      if (!options.cacheLog || !screen) return;
      StageRoot& st = screen->stage();
      const uint64_t p = st.cacheRepaints() - cachePainted, c = st.cacheComposites() - cacheComposited;
      const uint64_t s = st.cacheScrolls() - cacheScrolled;
      const uint64_t g = st.gpuFilterChains() - cacheGpuFiltered;
      const uint64_t q = st.cachePartialRepaints() - cachePartly;
      cachePartly = st.cachePartialRepaints();
      const uint64_t qp = st.cachePartialPixels() - cachePartlyPixels;
      cachePartlyPixels = st.cachePartialPixels();
      const uint64_t r = st.cachePartialFilterRuns() - cacheRefiltered;
      cacheRefiltered = st.cachePartialFilterRuns();
      const uint64_t v = st.cacheRepaintsInView() - cacheInView;
      cacheInView = st.cacheRepaintsInView();
      cachePainted = st.cacheRepaints();
      cacheComposited = st.cacheComposites();
      cacheScrolled = st.cacheScrolls();
      cacheGpuFiltered = st.gpuFilterChains();
      // Each cached object's surface as the step's update left it: where
      // its image lies on the stage (pixels) and its size; printed when
      // any changed.
      std::vector<std::string> surfaces;
      const int factor = std::max(1, st.surface().rasterizer().factor());
      st.forEachCacheSurface([&](const CoreDisplayObject& n, const RenderSurface& rs) {
        const SRECT& b = rs.pixelBounds();
        char line[256];
        if (b.isEmpty())
          std::snprintf(line, sizeof line, "%s uncached", n.name().c_str());
        else
          std::snprintf(line, sizeof line, "%s image %dx%d at %g,%g to %g,%g", n.name().c_str(), rs.imageWidth(),
                        rs.imageHeight(), double(b.xmin) / factor, double(b.ymin) / factor,
                        double(b.xmax) / factor, double(b.ymax) / factor);
        surfaces.push_back(line);
      });
      if (surfaces != cacheSurfacesSeen)
        for (const std::string& line : surfaces) std::printf("cache surface step %d: %s\n", step, line.c_str());
      cacheSurfacesSeen = std::move(surfaces);
      if (!p && !c && !s && !g && !q) return;
      std::printf("cache step %d: %llu painted, %llu composited", step, (unsigned long long)p, (unsigned long long)c);
      if (s) std::printf(", %llu scrolled", (unsigned long long)s);
      if (q) std::printf(", %llu partly painted (%llu pixels)", (unsigned long long)q, (unsigned long long)qp);
      if (r) std::printf(", %llu filtered in part", (unsigned long long)r);
      if (g) std::printf(", %llu filtered on the GPU", (unsigned long long)g);
      if (v) std::printf(", %llu painted in view", (unsigned long long)v);
      std::printf("\n");
    };
    // Script may ask for the process to end (System.exit): the loop stops
    // after the frame that asked and the runtime shuts down in order.
    // Frames presented so far (steps taken when nothing presents).
    auto presented = [&](int steps) -> int64_t {
      DisplayContext* c = screen ? screen->displayContext() : nullptr;
      return c && c->framesPresented() > 0 ? c->framesPresented() : (screen ? 0 : steps);
    };
    // The stand-ins' time line keeps step with the player's virtual clock
    // in a headless run, so the system's timers (an animation's end) fire
    // on the step they are due.
    const bool hostVirtual = standin::host::hostClock().mode() == standin::host::ClockMode::Virtual;
    const int64_t hostStart = standin::host::hostClock().nowMicros();
    for (int i = 0; i < frames && !player->abortState() && !runtime->exitRequested(); ++i) {
      // A reading thread holds the clock until its last block is posted.
      while (standin::host::hostClock().busyCount() > 0) std::this_thread::yield();
      // So does a debugger that has not acknowledged the last frame: the
      // frame waits in real time (at most 10 s) instead of being skipped.
      if (PlayerDebuggerOutlet* debugger = player->debugger()) {
        bool waiting = true;
        for (int waits = 0; waiting && waits < 10000; ++waits) {
          playerEntry(player, kCallbackEntry, [&] { waiting = debugger->frameService(); });
          if (waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      // The first step runs at the start time: a root that is ready shows
      // its first frame there, and the frames after it come a period apart.
      if (i > 0) clock.advanceMicroseconds(16667);
      // Time a dialog took inside an earlier step has passed too.
      modalLoop.loopMs = int64_t(i) * 16667 / 1000;
      const int64_t nowMs = modalLoop.loopMs + modalLoop.dialogMicros / 1000;
      modalLoop.frames = presented(i);
      if (scenario) {
        scenario->fire(nowMs, presented(i));
        if (quitAccepted()) break;
      }
      if (audioCapture && i > 0) {
        // 44,100 frames a second of the virtual time of this step, times the
        // scenario's audio-clock ratio.
        audioFrameClock += 16667 * 0.0441 * (scenario ? scenario->audioClockRatio() : 1.0);
        const int64_t due = int64_t(audioFrameClock);
        if (due > audioFramesPlayed) {
          PlayerSound* sound = player->playerSound();
          audio_capture::advanceAudioCapture(due - audioFramesPlayed, sound ? sound->mixer() : nullptr);
        }
        audioFramesPlayed = std::max(audioFramesPlayed, due);
      }
      player->DoPlay(true);
      // The system views' work of this step (a web view's page loads and
      // navigations) runs on the main run loop.
      const int64_t hostNow = standin::host::hostClock().nowMicros();
      standin::CFRunLoop::main()->runUntil(
          hostVirtual ? std::max(hostNow, hostStart + int64_t(i) * 16667 + modalLoop.dialogMicros) : hostNow);
      // Authorization prompts the user answered deliver their answers, and
      // the photo library its saves and pickers.
      standin::uikit::runAuthorizationCompletions();
      standin::uikit::runPhotoLibraryCompletions();
      // Stream writes reach their files by the end of the step that made
      // them; the asynchronous streams' events come here.
      playerEntry(player, kCallbackEntry, [&] { fileServices.runPostedWork(); });
      // "frame N" events fire just after the N-th presented frame.
      if (scenario) scenario->fire(nowMs, presented(i + 1));
      if (!report()) break;
      invokeOnce();
      if (!script2ObjectDone && !options.script2SharedObject.empty() && player->rootStarted()) {
        script2ObjectDone = true;
        playerEntry(player, kCallbackEntry, [&] { script2SharedObjectStep(player, options.script2SharedObject); });
      }
      if (!script2ListDone && !options.script2SharedList.empty() && player->rootStarted()) {
        script2ListDone = true;
        playerEntry(player, kCallbackEntry, [&] { script2SharedListStep(player, options.script2SharedList); });
      }
      if (!script2LocalDone && !options.script2LocalConnection.empty() && player->rootStarted()) {
        script2LocalDone = true;
        gScript2LocalDeny = options.script2LocalDeny;
        playerEntry(player, kCallbackEntry, [&] { script2LocalConnectionStep(player, options.script2LocalConnection); });
      }
      if (!script2ConnectDone && !options.script2Connect.empty() && player->rootStarted()) {
        script2ConnectDone = true;
        playerEntry(player, kCallbackEntry, [&] { script2ConnectStep(player, options.script2Connect); });
      }
      if (!script2LoadVarsDone && !options.script2LoadVars.empty() && player->rootStarted()) {
        script2LoadVarsDone = true;
        playerEntry(player, kCallbackEntry, [&] { script2LoadVarsStep(player, options.script2LoadVars); });
      }
      if (!script2LoadLevelDone && options.script2LoadLevel >= 0 && player->rootStarted()) {
        script2LoadLevelDone = true;
        playerEntry(player, kCallbackEntry, [&] {
          script2LoadLevelStep(player, options.script2LoadLevel, options.script2LoadLevelUrl);
        });
      }
      if (!script2VariablesDone && !options.script2VariablesTarget.empty() && player->rootStarted()) {
        script2VariablesDone = true;
        playerEntry(player, kCallbackEntry, [&] {
          script2LoadVariablesStep(player, options.script2VariablesTarget, options.script2VariablesUrl);
        });
      }
      if (!script2XmlDone && !options.script2Xml.empty() && player->rootStarted()) {
        script2XmlDone = true;
        playerEntry(player, kCallbackEntry, [&] { script2XmlStep(player, options.script2Xml); });
      }
      if (!script2XmlSocketDone && !options.script2XmlSocket.empty() && player->rootStarted()) {
        script2XmlSocketDone = true;
        playerEntry(player, kCallbackEntry, [&] { script2XmlSocketStep(player, options.script2XmlSocket); });
      }
      if (!inputListenersDone && options.script2InputListeners > 0 && player->rootStarted()) {
        inputListenersDone = true;
        playerEntry(player, kCallbackEntry, [&] {
          script2InputListenersStep(player, options.script2InputListeners, options.script2InputListenersNumbered);
        });
      }
      if (!componentCacheDone && options.script2ComponentCache && player->rootStarted()) {
        componentCacheDone = true;
        playerEntry(player, kCallbackEntry, [&] { script2ComponentCacheStep(player); });
      }
      logActions();
      logImageMemory(i + 1);
      logCaches(i + 1);
      if (frameWindow && !showInWindow(*frameWindow, screen, windowFrame)) {
        status = 2;
        break;
      }
      // The windowed platform applies the idle mode: "keepAwake" keeps the
      // screen saver off while the window is open.
      if (frameWindow && frameWindow->window() && player->keepAwake() != screenSaverOff) {
        screenSaverOff = player->keepAwake();
        const bool on = standin::host::HostWindow::setScreenSaverEnabled(!screenSaverOff);
        std::printf("window: screen saver %s\n", on ? "on" : "off");
      }
      if (frameWindow && frameWindow->closed()) {
        playerEntry(player, kCallbackEntry, [&] { api_library::closeStageWindow(player); });
        break;
      }
      if (quitAccepted()) break;
    }
    if (script2VariablesDone && !player->abortState() && !player->closed())
      playerEntry(player, kCallbackEntry, [&] { script2PrintVariables(player, options.script2VariablesTarget); });
    // One line for a root that failed: the load's own report when it made
    // one, else the abort's reason, else that no frame was reached.
    if (player->abortState()) {
      const std::string reason = player->abortReason();
      if (!loadFailed) std::printf("player aborted%s%s\n", reason.empty() ? "" : ": ", reason.c_str());
      status = 3;
    } else if (status == 0 && (!player->rootStarted() || loadFailed)) {
      if (!loadFailed) std::printf("Error: %s: the movie never reached its first frame\n", url.c_str());
      status = 1;
    }
    if (status == 0 && scenario && scenario->captureFailed()) status = 1;
    if (options.intervalMs > 0)
      std::printf("interval of %d ms fired %llu times\n", options.intervalMs, (unsigned long long)intervalFirings);
    logActions();
    if (options.actionLog && player->actionRecorder().dropped() > 0)
      std::printf("action log: %llu records dropped\n", (unsigned long long)player->actionRecorder().dropped());
    if (!captureDir.empty())
      std::printf("%d frames written to %s\n", screen->framesWritten(), screen->captureDir().c_str());
    // The GPU stage's shapes by path: their own meshes, or the edge lists
    // of the stencil drawer (shapes the meshes refused or do not draw).
    if (DisplayContext* c = screen ? screen->displayContext() : nullptr; c && c->kind() == 2 && c->renderer()) {
      const auto* gpu = static_cast<const gles::GLRenderer*>(c->renderer());
      std::printf("gl shapes: %lld through meshes, %lld through edge lists\n",
                  (long long)gpu->shapesDrawn(gles::GLRenderer::ShapePath::kMesh),
                  (long long)gpu->shapesDrawn(gles::GLRenderer::ShapePath::kStencil));
      // Glyphs drawn from the glyph atlas (draws: one an atlas batch).
      if (const gles::GlyphAtlasCache* atlas = gpu->glyphAtlasIfMade())
        std::printf("gl glyph atlas: %lld draws, %lld uploads\n", (long long)atlas->stats().draws,
                    (long long)atlas->stats().uploads);
      // Device-font text drawn from its textures (renders: texts drawn
      // into a run's bitmap and uploaded; quads: draws of them).
      if (gpu->deviceTextStats().quads || gpu->deviceTextStats().renders)
        std::printf("gl device text: %lld quads, %lld renders, %d caches\n", (long long)gpu->deviceTextStats().quads,
                    (long long)gpu->deviceTextStats().renders, gpu->deviceTextCacheCount());
    }
    if (audioCapture) {
      if (audio_capture::writeAudioCapture(options.audioCapture)) {
        std::printf("audio written to %s\n", options.audioCapture.c_str());
      } else {
        std::fprintf(stderr, "tq-play: cannot write %s\n", options.audioCapture.c_str());
        status = 1;
      }
    }
    player->setStreamSource(nullptr);
    player->setScriptFileSystem(nullptr);
    player->setLoadReport(nullptr);
    if (core) core->setTraceSink(nullptr);
    if (core) core->capabilities().query = nullptr;
    if (core) core->setTimeoutReport(nullptr);
    // Closing the content (stopAll) encodes every live object's data once
    // more, writes what changed since its last flush and reports failures.
    // The profiler gets the last records before the movie closes.
    setWorkerTelemetryOpener(nullptr);
    setWorkerSharedObjectsMaker(nullptr);
    playerEntry(player, kCallbackEntry, [&] { player->shutdownTelemetry(); });
    playerEntry(player, kCallbackEntry, [&] { player->shutdownDebugger(); });
    if (options.debug && !options.debuggerSettings.empty() &&
        debuggerSettingsText(debuggerSettingsLatest) != debuggerSettingsText(debuggerSettingsRead))
      writeDebuggerSettingsFile(debuggerSettingsLatest, options.debuggerSettings);
    playerEntry(player, kShutdownEntry, [&] { netService.shutdown(); });
    // Releasing the remote objects writes their local copies first (the
    // change flags go with them); the content's close writes the others.
    playerEntry(player, kShutdownEntry, [&] {
      if (heapIsAborting()) remoteSharedObjects.setBeforeRelease(nullptr);
      remoteSharedObjects.releaseAll();
    });
    sharedObjects.setRemoteHost(nullptr);
    player->setNetService(nullptr);
    if (core) core->setNetConnectionHost(nullptr);
    if (core) core->setNetStreamHost(nullptr);
    if (core) core->setCameraHost(nullptr);
    player->setStreamMemorySource(nullptr);
    if (videoCaptureConverter) yuvConverterDestroy(videoCaptureConverter);
    player->closeLevel(0);
    ios::PlatformPermissions::install(nullptr);
    player->setSharedObjectCloseStep(nullptr);
    if (core) core->setSharedObjectHost(nullptr);
    if (core) core->setFileServices(nullptr);
    if (core) core->setZipServices(nullptr);
    if (core) core->setSqlServices(nullptr);
    if (intervalFunction) playerEntry(player, kCallbackEntry, [&] { intervalFunction.reset(); });
  }
  player->setClipTree(nullptr);
  // What navigation asked the platform to open and the host commands the
  // stage sent, in order.
  for (const std::string& line : platform.log())
    if (line.rfind("open ", 0) == 0 || line.rfind("command FSCommand:showmenu ", 0) == 0)
      std::printf("platform: %s\n", line.c_str());
  const bool exitRequested = runtime->exitRequested();
  const int exitCode = runtime->exitCode();
  shutdownAppRuntime();
  if (exitRequested) {
    std::printf("exit requested: %d\n", exitCode);
    return exitCode & 0xFF;
  }
  return status;
}
