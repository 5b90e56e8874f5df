// DebugSession: one player's side of the remote debugger (every player of
// a worker group has one) and DebugSessionGroup, what the group's sessions
// share: the connection, the session table and the options the debugger
// set, which are applied again to every session that joins later.
//
// The session runs on its player's thread. It reaches its player through
// DebugPlayerHost, which the player layer implements; the default answers
// are those of a player without a movie (nothing to halt, no views).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/debugger/debug_connection.h"
#include "diagnostics/debugger/debug_queue.h"
#include "diagnostics/debugger/debug_wire.h"
#include "diagnostics/debugger/movie_debug_info.h"

namespace tq {

class DebugSession;

// The player settings a connection attempt reads.
struct DebuggerSettings {
  bool localhost = false;  // connect to this machine
  std::string machine;     // else to this one, when set
  bool dontShow = false;   // no prompt for a host
  bool listen = false;     // wait for the debugger instead
  int port = 0;            // the listening port (0: the default one)
  int connectPort = 0;     // the debugger's port (0: the default one)
};

class DebugPlayerHost {
 public:
  virtual ~DebugPlayerHost() = default;
  virtual bool isPrimordialPlayer() const { return true; }
  virtual uint32_t rootMovieVersion() const { return 0; }
  virtual std::string rootMovieUrl() const { return {}; }
  virtual DebuggerSettings debuggerSettings() const { return {}; }
  // The user's answer to "which debugger?" (none: cancelled).
  virtual std::optional<std::string> askForDebuggerHost() { return std::nullopt; }
  // Waits for a debugger on the loopback address and port (the listen
  // dialog); the connected descriptor or -1.
  virtual int acceptDebuggerConnection(int /*port*/) { return -1; }
  // The player's halt request (its script stops at the next method entry)
  // and its halt loop.
  virtual void setHaltRequested(bool) {}
  virtual bool haltRequested() const { return false; }
  virtual bool isHalted() const { return false; }
  virtual void releaseHalt() {}
  // View and root timeline commands (message types 0 to 9; 4 carries the
  // quality text).
  virtual void playerCommand(uint32_t /*type*/, const std::string& /*text*/) {}
  // High quality off (level 2 to 0) or on (any other level to 2), the view
  // redrawn.
  virtual void toggleHighQuality() {}
  // The menu and state words of the player's state message; false while
  // the root timeline is not ready (both words are then 0).
  virtual bool playerStateWords(uint32_t* /*menu*/, uint32_t* /*state*/) const { return false; }
  // The focus object's property (0 _x .. 21 _ymouse) as text; false when
  // the id names no clip the debugger was shown, or the property cannot
  // be read.
  virtual bool focusPropertyText(uint64_t /*id*/, int /*index*/, std::string* /*text*/) { return false; }
  // Sets it from a typed text (as `valueFromTypedText` reads it); false
  // when the id names no such clip.
  virtual bool setFocusProperty(uint64_t /*id*/, int /*index*/, const std::string& /*type*/,
                                const std::string& /*value*/) {
    return false;
  }
  virtual int32_t scriptTimeoutSeconds() const { return 15; }
  virtual void setScriptTimeoutSeconds(int32_t) {}
  virtual bool scriptStuckDisabled() const { return false; }
  virtual bool scriptStuckDialogDisabled() const { return false; }
  virtual void setScriptStuckDialogDisabled(bool) {}
  // The player's script-2 objects for a debugger that has just connected
  // (its initial announcement, before the movies' scripts): what the host
  // knows of, each announced once with its members.
  virtual void announceScript2Objects() {}
  // A debugger has just connected: every level's movie whose debug file
  // was never asked for (one without a debugger tag of its own) asks now.
  virtual void requestMissingDebugInfo() {}
  // 25/34 on an id the virtual machine's debugger does not know, while the
  // root movie does not run on the virtual machine: for an object of the
  // player's script-2 object table its member's record (bit 0: the
  // inherited lookup, getters run; else the stored value) and, with bit 1,
  // the records of the value's own members; for any other id nothing (an
  // empty answer). False when the virtual machine's debugger answers.
  virtual bool writeScript2Variable(DebugMessageWriter& /*out*/, uint64_t /*id*/, const std::string& /*name*/,
                                    uint32_t /*flags*/) {
    return false;
  }
  // 11 on such an id: the object's member is stored (and reported as
  // stores are). False when the virtual machine's debugger assigns.
  virtual bool assignScript2Variable(uint64_t /*id*/, const std::string& /*name*/, const std::string& /*type*/,
                                     const std::string& /*value*/) {
    return false;
  }
  // A native application object exists, so the debugger may end it.
  virtual bool canTerminate() const { return false; }
  virtual void exitApplication(int /*code*/) {}
};

class DebugSessionGroup {
 public:
  DebugSessionGroup();
  ~DebugSessionGroup();
  DebugSessionGroup(const DebugSessionGroup&) = delete;
  DebugSessionGroup& operator=(const DebugSessionGroup&) = delete;

  const std::shared_ptr<DebugConnection>& connection() const { return connection_; }
  uint32_t registerSession(DebugSession* session, bool primordial);
  // The primordial session becomes active again when the active one leaves.
  void unregisterSession(uint32_t id);
  bool activateSession(uint32_t id);
  uint32_t activeSession() const;
  uint32_t primordialId() const { return primordialId_.load(); }
  std::vector<uint32_t> sessionIds() const;

  // Names compare without regard to ASCII letter case.
  void storeOption(const std::string& name, const std::string& value);
  void replayOptions(DebugSession& session);

  std::atomic<bool> connected{false};
  std::atomic<bool> concurrent{false};

 private:
  std::shared_ptr<DebugConnection> connection_;
  mutable std::recursive_mutex sessionsLock_;
  std::map<uint32_t, DebugSession*> sessions_;
  std::atomic<uint32_t> primordialId_{0};
  mutable std::recursive_mutex optionsLock_;
  std::vector<std::pair<std::string, std::string>> options_;  // in the order first set
};

struct DebugCallRequest;

// The virtual machine's debugger as the session sees it: breakpoints at
// the lines of its scripts (script ids the session handed out) and the
// commands that end a halt (15 continue, 20 step over, 21 step into, 22
// step out, 31 step continue).
class DebugVmTarget {
 public:
  virtual ~DebugVmTarget() = default;
  virtual bool setLineBreakpoint(uint32_t script, uint32_t line) = 0;
  virtual bool clearLineBreakpoint(uint32_t script, uint32_t line) = 0;
  virtual void clearAllLineBreakpoints() {}
  virtual void resumeWith(uint32_t command) = 0;
  // The variables of the frame at a depth, as the answer to 26 holds them.
  virtual void writeFrameVariables(DebugMessageWriter& out, uint32_t depth) = 0;
  // The answer to 25 and 34: the value of a member (flags bit 0 runs its
  // getter, bit 1 adds the value's children).
  virtual void writeValue(DebugMessageWriter& /*out*/, uint64_t /*id*/, const std::string& /*name*/,
                          uint32_t /*flags*/) {}
  // 11: assigns a member (id 0: a local or argument of the innermost frame);
  // the assignment is then reported to the debugger.
  virtual void assignValue(uint64_t /*id*/, const std::string& /*name*/, const std::string& /*type*/,
                           const std::string& /*value*/) {}
  // 52: 0 is, 1 instanceof, 2 in, 3 as on two typed texts; one record.
  virtual void writeOperator(DebugMessageWriter& /*out*/, uint32_t /*op*/, const std::string& /*leftType*/,
                             const std::string& /*left*/, const std::string& /*rightType*/,
                             const std::string& /*right*/) {}
  // 49/50 (29/30): a watch on a member of an object by id; kind 0 removes
  // it. False when refused; the entry's kind and tag before go out.
  virtual bool setWatch(uint64_t /*id*/, const std::string& /*name*/, uint16_t /*kind*/, uint16_t /*tag*/,
                        uint16_t* /*oldKind*/, uint16_t* /*oldTag*/) {
    return false;
  }
  // The id names a value this debugger wrote during the current halt.
  virtual bool knowsValue(uint64_t /*id*/) const { return false; }
  // 48: calls or constructs a function; one record, the answer to 54.
  virtual void writeCall(DebugMessageWriter& /*out*/, const DebugCallRequest& /*request*/) {}
  // The time a getter (false) or setter (true) the debugger runs may take,
  // in ms; 0 when this target has none.
  virtual int32_t evaluationTimeout(bool /*setter*/) const { return 0; }
  virtual void setEvaluationTimeout(bool /*setter*/, int32_t /*ms*/) {}
  // The virtual machine debugger's switch (51; a movie's password and a
  // debugger that connects turn it on): while off it neither halts nor
  // reports faults. Returns the previous state.
  virtual bool setEnabled(bool /*on*/) { return false; }
  virtual bool enabled() const { return false; }
  // A debugger connected: every script the virtual machine has read is
  // announced (14), those read before it connected included.
  virtual void announceScripts() {}
};

// A function call request (message 48) as read off the wire.
struct DebugCallRequest {
  bool construct = false;
  uint32_t frameDepth = 0;
  std::string targetType, targetValue, functionName;
  std::vector<std::pair<std::string, std::string>> arguments;  // type, value
};
// False (nothing allocated) when the announced argument count is more than
// the payload could hold: each pair takes at least its two zero bytes.
bool readDebugCallRequest(const uint8_t* payload, size_t size, DebugCallRequest* out);

class DebugSession {
 public:
  enum HaltReason : int {
    kNoHalt = 0, kBreakpoint = 1, kWatch = 2, kFault = 3, kSuspend = 4, kStepDone = 5, kScriptsAnnounced = 7
  };
  static constexpr uint32_t kDefaultPort = 7935;

  explicit DebugSession(DebugPlayerHost* host);
  ~DebugSession();
  DebugSession(const DebugSession&) = delete;
  DebugSession& operator=(const DebugSession&) = delete;

  // Joins the group (its primordial session when the host is the
  // primordial player).
  void attach(std::shared_ptr<DebugSessionGroup> group);
  uint32_t id() const { return id_; }
  DebugMessageQueue& queue() { return queue_; }
  uint64_t focus() const { return focus_; }
  // 14: a new focus object; its properties are all sent again.
  void setFocus(uint64_t id);
  // Sends the focus object's properties that changed since they were last
  // sent (type 1).
  void sendFocusProperties();
  static constexpr int kFocusProperties = 22;

  // Tries to reach the debugger as the settings say; without force only
  // once. True when connected.
  bool connect(bool force);
  void connectToHost(const std::string& host, int port);
  void listenForDebugger(int port);
  void disconnect(bool fromFailedResult, bool exitApplication);
  // The player shuts down.
  void endSession(bool closeSocket);
  // Handles every queued item; true when there was one.
  bool processQueue();

  // The movie's debugger-enabling tag.
  void setPassword(const std::string& password);
  bool hasPassword() const { return password_.has_value(); }

  // Once a frame: answers true while the debugger has to acknowledge a
  // frame (the player's frame step then waits).
  bool pollFrame();
  void sendFrameProcessed();
  void sendPlayerState();
  void sendTrace(const std::string& text);
  enum ErrorKind : int { kDepthLimit = 1, kLookupLimit = 3, kOpenFailed = 4, kVmException = 5 };
  void notifyError(ErrorKind kind, const std::string& text, const std::vector<uint8_t>& valueBytes);

  bool isConnected() const;
  bool isActive() const { return connected_; }
  bool squelched() const { return squelch_; }
  bool waiting() const { return waiting_; }
  int haltReason() const { return haltReason_; }
  void setHaltReason(int reason) { haltReason_ = reason; }
  // The player's script is to stop at its next method entry (a debugger
  // just connected, or scripts it has not seen arrived).
  bool haltRequested() const { return host_->haltRequested(); }
  void requestHalt(bool on) { host_->setHaltRequested(on); }
  // Handles what the socket thread queued, when it queued anything (cheap
  // when nothing is there: asked at every method entry). Not from inside
  // the handling of an earlier item (script a request runs enters methods
  // too): the items wait for the outer loop, in order.
  void processQueueIfAny() {
    if (queue_.mayHaveItems() && !inQueue_) processQueue();
  }
  bool stopRequested() const { return stopRequested_; }
  void setStopRequested(bool on) { stopRequested_ = on; }
  bool wideLines() const { return wideLines_; }
  bool enumerateOverride() const { return enumerateOverride_; }

  std::string getOption(const std::string& name) const;
  void setOption(const std::string& name, const std::string& value);

  void handleMessage(uint32_t type, const uint8_t* payload, size_t size);
  // A player command written as one XML element (the host's command route):
  // EXIT, ZOOMIN, ZOOM100, ZOOMOUT, HOME, FORWARD, BACK, REWIND, PRINT,
  // TOGGLE ID=PLAY|LOOP|HIGHQUALITY, SETQUALITY VALUE, SETPROPERTY ID VALUE
  // TYPE, SETVARIABLE OBJECT NAME VALUE TYPE, SETFOCUS OBJECT; names of
  // elements and attributes in any letter case. Text that is no element, or
  // an unknown one, does nothing.
  void handlePlayerCommand(const std::string& text);
  // The same from a host thread: handled on the player's thread with the
  // debugger's next messages, also while the player is halted (so a
  // SETVARIABLE reaches the halted frame's locals).
  void postPlayerCommand(std::string text);
  // The virtual machine's debugger, when the player has one.
  void setVmTarget(DebugVmTarget* target) { vm_ = target; }
  // A message of the virtual machine's debugger: begun, filled, sent (or
  // dropped while not connected).
  DebugMessageWriter& beginMessage(uint32_t type) { return begin(type); }
  void sendMessageNow() { sendMessage(); }
  // A new session-wide script id (shared with the movies' debug files).
  uint32_t allocateScriptId() { return nextModuleId_++; }

  // Movie debug information. A movie is named by a handle its player keeps
  // valid until `onMovieRemoved`; its place in the list is its index on
  // the wire.
  MovieDebugInfo& enterMovie(const void* movie, const std::string& url, bool runsOnVm);
  MovieDebugInfo* movieInfo(const void* movie);
  // A debug file arrived for the movie (entered first); false when its
  // header is refused. Announces the movie's scripts when connected.
  bool loadDebugData(const void* movie, const uint8_t* bytes, size_t size);
  // The movie's slot empties; its scripts and breakpoints leave (types 21
  // and 22 when connected).
  void onMovieRemoved(const void* movie);
  // Type 23 once while some movie's debug file names another movie.
  bool checkDebugIdentities();

 private:
  struct DebugMovie {
    const void* handle = nullptr;  // null: an empty slot
    std::string url;
    bool vm = false;
    std::unique_ptr<MovieDebugInfo> info;
  };
  void announceMovie(size_t index);
  void sendBreakpointList();
  void writeMovieDescription(size_t index);
  void sendMessage();
  // Sends a message written apart from the session's own writer.
  void sendWritten(DebugMessageWriter& message);
  void sendInitialAnnouncement();
  void answerOption(const std::string& name);
  void setFocusPropertyFromText(int index, const std::string& type, const std::string& value);
  void resume();
  DebugMessageWriter& begin(uint32_t type);
  bool usesConnection() const { return usesConnection_ && connection_; }

  DebugPlayerHost* host_;
  DebugVmTarget* vm_ = nullptr;
  std::shared_ptr<DebugSessionGroup> group_;
  std::shared_ptr<DebugConnection> connection_;
  DebugMessageQueue queue_;
  DebugMessageWriter out_;
  uint32_t id_ = 0;
  bool primordial_ = true;
  bool connected_ = false;
  bool usesConnection_ = true;
  bool attempted_ = false;
  bool connectOnThisMovie_ = false;
  bool refreshDue_ = false;
  bool squelch_ = true;
  bool waiting_ = false;
  bool somethingSent_ = false;
  std::optional<std::string> password_;
  uint32_t stateWords_[2] = {0, 0};
  int haltReason_ = kNoHalt;
  bool stopRequested_ = false;
  bool breakOnFault_ = false, notifyOnFailure_ = false, enumerateOverride_ = false, loadMessages_ = false,
       invokeSetters_ = false, consoleErrors_ = false, wideLines_ = false;
  bool evaluating_ = false;
  bool inQueue_ = false;  // processQueueIfAny's guard
  std::mutex postedLock_;
  std::vector<std::string> postedCommands_;
  std::atomic<bool> postedCommandsWaiting_{false};
  uint64_t focus_ = 0;
  std::optional<std::string> focusSent_[kFocusProperties];
  uint32_t nextModuleId_ = 1;
  std::vector<DebugMovie> movies_;
  bool identityMismatchReported_ = false;
};

}  // namespace tq
