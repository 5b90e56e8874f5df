// PlayerDebugSession: the debugger session of a CorePlayer, installed as
// the player's debugger outlet when the player runs with debugging on. It
// answers the session's questions from the player (root movie, timeline,
// script time-out) and feeds it the player's events (the movie's debugger
// tag, frames, trace lines, shutdown).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/debugger/debug_session.h"
#include "gc/lists/managed_lists.h"
#include "player/core/player/settings_store.h"
#include "player/core/runtime/debugger_outlet.h"
#include "script2/objects/value.h"

namespace tq {

class CorePlayer;
class PlayerDebugger;
class PlayerScriptCore;
class TimelineHandle;

// The connection settings given on the command line: "host", "host:port",
// "listen" or "listen:port"; "prompt" or "prompt:port" asks the user for
// the debugger's machine (the address dialog); empty connects to this
// machine. False for text that is none of these (a port outside 1..65535
// among them).
bool parseDebuggerTarget(const std::string& text, DebuggerSettings* out);

// The connection settings as text, one "key=value" line per setting key
// ("debuggerLocalhost=true", "debuggerMachine=10.0.0.2", ...), and one such
// line read into a record: false (the record unchanged) for a line that
// names no key or holds no value the key takes (a boolean other than
// "true" or "false", a port outside 0..65535, a machine that is no host
// name or address).
std::string debuggerSettingsText(const DebuggerConnectionSettings& settings);
bool readDebuggerSettingsLine(const std::string& line, DebuggerConnectionSettings* settings);

class PlayerDebugSession final : public PlayerDebuggerOutlet, private DebugPlayerHost {
 public:
  // The connection reads its settings from the player's settings store; the
  // command line's choices are written over the stored ones first: whether
  // to connect to this machine, prompt or listen always, the machine and the
  // listening port when it names them (so a remembered machine stays for a
  // run that only asks to be prompted).
  PlayerDebugSession(CorePlayer& player, const DebuggerSettings& settings);
  ~PlayerDebugSession() override;

  // Heard each time the session writes the connection settings back (the
  // command line's at the start, the address dialog's answer), with what
  // the store holds then.
  using SettingsWritten = std::function<void(const DebuggerConnectionSettings&)>;
  void setSettingsWritten(SettingsWritten heard) { settingsWritten_ = std::move(heard); }

  DebugSession& session() { return session_; }
  // The virtual machine's debugger of the player's script core, made with
  // the session and taken away before it ends (null: the core is not a
  // player script core, or it went).
  PlayerDebugger* scriptDebugger() const { return debugger_; }

  void moviePassword(const std::string& text) override { session_.setPassword(text); }
  bool frameService() override {
    if (!movieHandles_.empty()) forgetGoneMovies(false);
    const bool wait = session_.pollFrame();
    syncScript2Attached();
    return wait;
  }
  void frameProcessed() override { session_.sendFrameProcessed(); }
  void trace(const std::string& line) override { session_.sendTrace(line); }
  bool connected() const override { return session_.isConnected(); }
  void hostCommand(const std::string& text) override { session_.handlePlayerCommand(text); }
  void shutdown() override;

  // The script-2 runtime's notices. A new object is announced (3; a clip
  // as 13 with its target path) and enters the object table, by which the
  // debugger's ids name objects; a member stored is reported (28, or 10
  // for a string), one deleted (11), an object gone (4) leaves the table.
  // An object first named by a notice (made before the connection or while
  // squelched) is announced then; the end of one never announced is not sent.
  // A player whose root movie runs on the virtual machine sends no 4 (the
  // virtual machine's debugger speaks for it). Nothing while squelched
  // (but a "$version" store); a member not enumerated only with the
  // enumerate_override option.
  void script2ObjectCreated(script2::Script2Object* o) override;
  void script2MemberChanged(script2::Script2Object* o, script2::Script2String* name) override;
  void script2MemberDeleted(script2::Script2Object* o, script2::Script2String* name) override;
  void script2ObjectGone(script2::Script2Object* o) override;
  void script2Fault(int code) override;
  // A native changed the object as a whole: what each accessor of it and
  // of its prototypes reads now goes as a store (28 or 10), the getter run
  // with the object as this (not while squelched).
  void script2ObjectChanged(script2::Script2Object* o) override;
  // A clip placed while connected is announced (13 with its path) and
  // enters the table at once, its script object made for it, so that its
  // removal ends it (4) even when no script ever named it.
  void script2ClipPlaced(script2::Script2Timeline* t) override;
  // The content stops: the object table empties (its clips, torn down
  // next, end for nobody).
  void contentStopping() override;
  // A script-2 movie's debug identity enters its debug information (the
  // debugger hears once when a debug file names another movie, 23).
  void movieIdentity(LoadedMovie& movie, const uint8_t* id16) override;
  // A script-2 movie's debug file is loaded from next to it (".qpd"; the
  // movie's query kept) as a load of the movie's security context, and read
  // when it arrives whole: its scripts are announced (14) and its
  // breakpoints listed while a debugger is connected. A file above the
  // wire's message limit is dropped (the debugger could not be sent it).
  void debugFileWanted(LoadedMovie& movie) override;
  // Each level's movie whose file was not asked for yet (it carries no
  // debugger tag, or none was read) asks for it once a debugger connects.
  void requestMissingDebugInfo() override;
  // The bytes of a movie's debug file, from its load (a movie gone since
  // is not entered again).
  void debugFileArrived(const void* key, const uint8_t* bytes, size_t size);
  // The debugger's id of a script-2 object, and the object of an id in the
  // object table (null: none, or it went).
  static uint64_t script2Id(const script2::Script2Object* o) { return uint64_t(reinterpret_cast<uintptr_t>(o)); }
  script2::Script2Object* script2Object(uint64_t id) const;
  // The variable record's type code of a script-2 value (0 number, 1
  // boolean, 2 string, 3 object, 4 clip, 5 null, 6 undefined) and its
  // text (an object's or clip's id in decimal).
  static uint16_t script2TypeCode(const script2::Script2Value& v);
  std::string script2Text(const script2::Script2Value& v) const;
  // A typed text as a script-2 value ("string", "number", "boolean",
  // "null"; anything else undefined).
  script2::Script2Value script2FromTypedText(const std::string& value, const std::string& type) const;

 private:
  bool isPrimordialPlayer() const override;
  uint32_t rootMovieVersion() const override;
  std::string rootMovieUrl() const override;
  DebuggerSettings debuggerSettings() const override;
  std::optional<std::string> askForDebuggerHost() override;
  int acceptDebuggerConnection(int port) override;
  void setHaltRequested(bool on) override { haltRequested_.store(on); }
  bool haltRequested() const override { return haltRequested_.load(); }
  bool isHalted() const override;
  void releaseHalt() override;
  void playerCommand(uint32_t type, const std::string& text) override;
  void toggleHighQuality() override;
  bool playerStateWords(uint32_t* menu, uint32_t* state) const override;
  int32_t scriptTimeoutSeconds() const override;
  bool focusPropertyText(uint64_t id, int index, std::string* text) override;
  bool setFocusProperty(uint64_t id, int index, const std::string& type, const std::string& value) override;
  // Whether the root movie runs on the virtual machine.
  bool rootRunsOnVm() const;
  void enterObject(script2::Script2Object* o);
  // False when the table did not hold it.
  bool leaveObject(const script2::Script2Object* o);
  // Enters `o` in the table and sends its announcement (3, or 13 for a clip).
  void announce(script2::Script2Object* o);
  void announceIfUnknown(script2::Script2Object* o);
  // 28 or 10 for a value stored in a member of the parent.
  void sendVariableSet(uint64_t parent, const std::string& name, const script2::Script2Value& v, uint32_t flags);
  // The initial announcement of the objects that exist when a debugger
  // connects (none for a root movie on the virtual machine): the object
  // table's (an earlier connection's) as 3, every other object made since
  // debugging began that no debugger heard of as 3, each level's clip tree
  // as 13, the global objects as 3, each followed by its members, then
  // "_global" (13 with id -2). While squelched only the 13 go (and "$version"). Objects the members name are announced with theirs in
  // turn, so whatever those reach is known before the movies' scripts.
  void announceScript2Objects() override;
  bool writeScript2Variable(DebugMessageWriter& out, uint64_t id, const std::string& name, uint32_t flags) override;
  bool assignScript2Variable(uint64_t id, const std::string& name, const std::string& type,
                             const std::string& value) override;
  // A variable record of a script-2 value (an object it names is announced
  // as a notice would announce it).
  void writeScript2Record(DebugMessageWriter& out, uint64_t parent, const std::string& name,
                          const script2::Script2Value& v, uint32_t flags);
  // What a listing of a clip's members shows after them: its named child
  // display objects, the clip properties it reads and "_parent" when it
  // has a parent clip, each under `parent`.
  void writeClipExtras(DebugMessageWriter& out, uint64_t parent, script2::Script2Object* clip);
  // Announces `o` (entering it in the table) and queues its members,
  // unless the table holds it (nothing is announced twice) or it is no
  // clip and the debugger is squelched.
  void announceOnce(script2::Script2Object* o);
  // The queued objects' members, as set-variable notices.
  void sendPendingMembers();
  void sendMembers(script2::Script2Object* o);
  // The accessors' values of `o` and its prototypes, read by their getters.
  void sendAccessorValues(script2::Script2Object* o);
  // The runtime sends its member notices while a debugger listens.
  void syncScript2Attached();
  void setScriptTimeoutSeconds(int32_t seconds) override;

  void writeSettings(const DebuggerConnectionSettings& record);

  CorePlayer& player_;
  // The command line's; the debugger's own port (no setting keeps it).
  DebuggerSettings settings_;
  SettingsWritten settingsWritten_;
  std::shared_ptr<DebugSessionGroup> group_;
  DebugSession session_;
  void detachScriptDebugger();

  // The object table: weak cells in buckets by id (an object that goes
  // leaves it, and a collected one reads null). The session lives in native
  // memory, so each list is a rooted one: its storage would be swept.
  static constexpr size_t kObjectBuckets = 127;
  std::array<std::unique_ptr<RootedList<WeakPointerList<>>>, kObjectBuckets> objects_;
  // Objects announced whose members are still to go (the initial
  // announcement's walk; weak cells, so one collected meanwhile is skipped).
  std::unique_ptr<RootedList<WeakPointerList<>>> pendingMembers_;
  // Objects made that no debugger heard of (made before a connection or
  // while squelched; weak cells): the next connection announces those
  // still there. Compacted (collected cells dropped) as it grows.
  std::unique_ptr<RootedList<WeakPointerList<>>> unheard_;
  uint32_t unheardCompactAt_ = kUnheardCompactFloor;
  static constexpr uint32_t kUnheardCompactFloor = 1024;
  void noteUnheard(script2::Script2Object* o);
  // A notice is being written: one that arrives meanwhile (an object the
  // writing released) only updates the table.
  bool writing_ = false;

  PlayerScriptCore* core_ = nullptr;
  PlayerDebugger* debugger_ = nullptr;
  bool ended_ = false;

  // The movies the session has debug information of, each by its timeline
  // handle (held: the handle is the session's key for the movie, and says
  // when the movie has gone). Looked at once a frame: a movie gone leaves
  // the session's tables (21 and 22 when connected).
  std::vector<TimelineHandle*> movieHandles_;
  // The key of a movie (its handle, held from now on).
  const void* movieKey(LoadedMovie& movie);
  void forgetGoneMovies(bool all);
  // Cleared when the session ends: a debug file load that finishes later
  // finds no session.
  std::shared_ptr<PlayerDebugSession*> fileLink_;
  // Set and read on the player's thread; atomic as the player's other
  // debugger flags are.
  std::atomic<bool> haltRequested_{false};
};

}  // namespace tq
