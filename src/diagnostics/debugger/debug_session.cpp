/*
 * Runs the player's side of a debugger conversation: queued items become calls on the host, on the
 * per-movie debug info and on an optional virtual machine debugger, and the answers go back over
 * one connection shared by the group. A session joins through attach, which sets its connection
 * and id, so attach has to come before connect. connect opens or joins the connection, and after
 * that pollFrame and processQueue drain the session's queue into handleMessage. Messages started
 * with begin share the single writer out_, so a message has to be filled and sent before the next
 * one is begun.
 */
#include "diagnostics/debugger/debug_session.h"

#include <strings.h>

#include "netbase/markup/xml_tag_scanner.h"
#include "vm/exec/safepoint/safepoint_lock.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace tq {

namespace {

// Changes only the bytes A to Z, so option names compare the same in any locale: "Break_On_Fault"
// becomes "break_on_fault", and bytes above 127 stay as they are.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Anything but the three spellings counts as off: "TRUE" and "On" are true, while "yes" and "2"
// are false.
bool optionTrue(const std::string& value) {
  const std::string v = lowerAscii(value);
  return v == "on" || v == "1" || v == "true";
}

// The player's integer conversion of an option's text: leading digits with
// an optional sign, 0 when there are none.
int32_t optionInteger(const std::string& value) {
  // strtoll stops at the first character that is no digit and saturates on overflow, and the clamp
  // then narrows to 32 bits: "12abc" gives 12, "abc" gives 0 and "3000000000" gives 2147483647.
  const long long v = std::strtoll(value.c_str(), nullptr, 10);
  return int32_t(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

const char* boolText(bool v) { return v ? "true" : "false"; }

// Sessions that are asking the user for a debugger right now (one prompt
// at a time in the process).
std::atomic<int> openPrompts{0};

void pauseMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// ------------------------------------------------------------------ group

DebugSessionGroup::DebugSessionGroup() : connection_(std::make_shared<DebugConnection>()) {}

DebugSessionGroup::~DebugSessionGroup() = default;

// The lock is held over both steps so that sessions_ and the routing agree on who is registered.
// Both keep a pointer into the session, so the session has to unregister before it is destroyed;
// its destructor does that.
uint32_t DebugSessionGroup::registerSession(DebugSession* session, bool primordial) {
  SafepointAwareLock<std::recursive_mutex> g(sessionsLock_);
  const uint32_t id = connection_->routing().registerSession(&session->queue());
  sessions_[id] = session;
  if (primordial) {
    // Registering a further session does not move the routing, so a primordial session that
    // arrives after a worker has to take it explicitly.
    primordialId_.store(id);
    connection_->routing().activateSession(id);
  }
  return id;
}

void DebugSessionGroup::unregisterSession(uint32_t id) {
  SafepointAwareLock<std::recursive_mutex> g(sessionsLock_);
  // Has to be read before the routing drops the id, because afterwards the leaving session can no
  // longer be recognised as the active one.
  const bool wasActive = connection_->routing().activeSession() == id;
  sessions_.erase(id);
  connection_->routing().unregisterSession(id);
  // If worker 2 leaves while active, the routing goes back to primordial session 1; otherwise the
  // debugger's next messages would be dropped for want of an active session. When the primordial
  // session itself leaves, nobody takes over.
  if (wasActive && id != primordialId_.load()) connection_->routing().activateSession(primordialId_.load());
  if (id == primordialId_.load()) primordialId_.store(0);
}

bool DebugSessionGroup::activateSession(uint32_t id) {
  SafepointAwareLock<std::recursive_mutex> g(sessionsLock_);
  return connection_->routing().activateSession(id);
}

uint32_t DebugSessionGroup::activeSession() const {
  return connection_->routing().activeSession();
}

std::vector<uint32_t> DebugSessionGroup::sessionIds() const {
  return connection_->routing().sessionIds();
}

// Names are stored in lower case and a repeated name is replaced in place, so the list holds one
// entry a name in the order of first setting. Storing a=1, b=2 and then A=3 leaves a=3, b=2.
void DebugSessionGroup::storeOption(const std::string& name, const std::string& value) {
  SafepointAwareLock<std::recursive_mutex> g(optionsLock_);
  const std::string key = lowerAscii(name);
  for (auto& [n, v] : options_) {
    if (n == key) {
      v = value;
      return;
    }
  }
  options_.emplace_back(key, value);
}

void DebugSessionGroup::replayOptions(DebugSession& session) {
  std::vector<std::pair<std::string, std::string>> copy;
  {
    // Only the copy is made under the lock. setOption calls into the host and the virtual machine
    // debugger, which should not run while other sessions wait for optionsLock_.
    SafepointAwareLock<std::recursive_mutex> g(optionsLock_);
    copy = options_;
  }
  for (const auto& [name, value] : copy) session.setOption(name, value);
}

// ------------------------------------------------------------ call request

bool readDebugCallRequest(const uint8_t* payload, size_t size, DebugCallRequest* out) {
  // The reads follow the payload's order, so none can be moved. Only bit 0 of the first word is
  // looked at.
  DebugMessageReader r(payload, size);
  out->construct = (r.u32() & 1) != 0;
  out->frameDepth = r.u32();
  out->targetType = r.text();
  out->targetValue = r.text();
  out->functionName = r.text();
  const int32_t announced = int32_t(r.u32());
  const size_t count = announced < 0 ? 0 : size_t(announced);  // a negative count calls with none
  // An argument is two texts, counted here as at least one byte each: with 10 bytes left, 5
  // arguments pass and 6 are refused. The test comes before reserve so that a huge count cannot
  // ask for memory the message could never fill. On refusal, the fields already read stay in out.
  if (count > r.remaining() / 2) return false;
  out->arguments.clear();
  out->arguments.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string type = r.text();
    std::string value = r.text();
    out->arguments.emplace_back(std::move(type), std::move(value));
  }
  return true;
}

// ---------------------------------------------------------------- session

DebugSession::DebugSession(DebugPlayerHost* host) : host_(host) {}

DebugSession::~DebugSession() {
  // endSession sets a worker's id_ to 0 after unregistering it, so a session that ended properly
  // is not taken out twice.
  if (group_ && id_) group_->unregisterSession(id_);
}

// primordial_ has to be known before registering, since it decides whether the group hands this
// session the routing. Holding group_ also keeps the shared connection alive for as long as the
// session.
void DebugSession::attach(std::shared_ptr<DebugSessionGroup> group) {
  group_ = std::move(group);
  connection_ = group_->connection();
  primordial_ = host_->isPrimordialPlayer();
  id_ = group_->registerSession(this, primordial_);
}

// With a connection the answer is the shared state, so it can be true for a worker that has not
// joined yet. connected_ is the session's own part, and sending asks for both.
bool DebugSession::isConnected() const {
  if (usesConnection()) return connection_->state() == DebugConnection::kConnected;
  return connected_;
}

// Drops whatever an earlier message left in out_ and returns the writer, so that the first field
// can be chained.
DebugMessageWriter& DebugSession::begin(uint32_t type) {
  out_.clear();
  out_.begin(type);
  return out_;
}

void DebugSession::sendMessage() {
  sendWritten(out_);
  out_.clear();
}

// A message that may not go out is dropped silently: a worker sends only while the group is
// concurrent, the primordial session whenever it has joined. somethingSent_ later lets
// sendFrameProcessed tell a frame with traffic from a quiet one.
void DebugSession::sendWritten(DebugMessageWriter& message) {
  if (connected_ && usesConnection() && (primordial_ || group_->concurrent.load())) {
    connection_->send(id_, message.finish());
    connection_->flush();
    somethingSent_ = true;
  }
}

// Returns true only if this very call joined the connection; a session that has already joined
// gets false. Without force one attempt is made in all. A worker never opens a socket: it joins
// when the group is connected and fails otherwise. The primordial session listens or tries the
// configured machine, and then may ask the user.
bool DebugSession::connect(bool force) {
  // The session's own flag: a worker finds the shared connection open
  // before it has joined it.
  if (connected_ || !usesConnection() || (attempted_ && !force)) return false;
  attempted_ = true;
  if (group_->connected.load()) {
    connected_ = true;
  } else if (primordial_) {
    if (!password_) return false;
    const DebuggerSettings settings = host_->debuggerSettings();
    if (settings.listen) {
      connectOnThisMovie_ = false;
      listenForDebugger(settings.port);
    } else if (connectOnThisMovie_) {
      connectOnThisMovie_ = false;
      const int port = settings.connectPort > 0 ? settings.connectPort : int(kDefaultPort);
      if (settings.localhost) {
        connectToHost("127.0.0.1", port);
      } else if (!settings.machine.empty()) {
        // A named machine gets up to four tries with 10 ms between them and none before the first;
        // the loop ends early once connected. The local machine is tried once.
        for (int attempt = 0; attempt < 4 && !isConnected(); ++attempt) {
          if (attempt) pauseMs(10);
          connectToHost(settings.machine, port);
        }
      }
    }
    if (!isConnected() && (force || !settings.dontShow) && openPrompts.load() == 0) {
      ++openPrompts;
      // Asks again after each machine that fails, until one connects or the host returns no name.
      for (;;) {
        std::optional<std::string> machine = host_->askForDebuggerHost();
        if (!machine) break;
        connectToHost(*machine, settings.connectPort > 0 ? settings.connectPort : int(kDefaultPort));
        if (isConnected()) break;
        refreshDue_ = true;
      }
      --openPrompts;
    }
  }
  // A debugger that has just connected knows no player state. Zeroing the saved words makes any
  // nonzero pair count as a change in the next sendPlayerState; a pair of zeros is not sent.
  stateWords_[0] = stateWords_[1] = 0;
  if (isConnected()) {
    // The primordial session announces itself when its connect result arrives. A worker joining an
    // open connection gets no such result, so it does so here and then catches up on options the
    // debugger set before it joined.
    if (!primordial_ && group_->concurrent.load()) {
      sendInitialAnnouncement();
      group_->replayOptions(*this);
    }
    host_->requestMissingDebugInfo();
    // The player stops at its next method entry so that the debugger can
    // set breakpoints before the scripts run.
    if (!host_->isHalted()) host_->setHaltRequested(true);
    return true;
  }
  // loadDebugData requests a halt before it tries to connect. After a failed attempt nobody could
  // resume the player, so the request is withdrawn here. Only the primordial session closes the
  // connection, since a worker's failure must not cut off the others.
  waiting_ = false;
  host_->setHaltRequested(false);
  host_->releaseHalt();
  if (primordial_) connection_->close();
  return false;
}

// Starts a connect and stays here until its result arrives, so that connect can tell at once
// whether it worked. The outcome is left in the connection's state and connected_ rather than
// returned.
void DebugSession::connectToHost(const std::string& machine, int port) {
  if (!connection_->startSocketThread(-1)) return;
  // Set ahead of the result because sendWritten drops everything while it is false, and the
  // initial announcement is sent from inside the loop below.
  connected_ = true;
  processQueue();
  connection_->connectTo(machine, port);
  // The socket layer gives a connect up after 15 s; this bound only keeps
  // a socket that never reports from holding the player for good.
  for (int pass = 0; pass < 10000; ++pass) {
    // A socket gone without a result (closed meanwhile) is a failure.
    if (!connection_->hasSocket()) break;
    connection_->poll();
    bool result = false;
    // Drained here rather than through processQueue, which does not report whether a connect
    // result was among the items. The queue is emptied before result is looked at, so messages
    // that arrive right behind it are handled too.
    while (std::unique_ptr<DebugQueueItem> item = queue_.pop()) {
      if (item->kind == DebugQueueItem::kConnectResult) result = true;
      if (item->kind == DebugQueueItem::kMessage) {
        handleMessage(item->type, item->payload.data(), item->payload.size());
      } else if (item->kind == DebugQueueItem::kClosed) {
        group_->connected.store(false);
        disconnect(false, false);
      } else if (item->failed) {
        connected_ = false;
        disconnect(true, false);
      } else {
        group_->connected.store(true);
        sendInitialAnnouncement();
      }
    }
    if (result) return;
    // 10000 passes of 2 ms come to at least 20 s, longer than the socket layer's 15 s, so a slow
    // refusal still arrives as a proper result.
    pauseMs(2);
  }
  disconnect(true, false);
}

void DebugSession::listenForDebugger(int port) {
  connected_ = false;
  // The host hands over an accepted descriptor, or -1 for none. Unlike connectToHost this does not
  // wait for a result; one that comes later is handled by processQueue.
  const int descriptor = host_->acceptDebuggerConnection(port);
  if (descriptor != -1 && connection_->startSocketThread(descriptor)) {
    connected_ = true;
    processQueue();
  }
}

bool DebugSession::processQueue() {
  bool any = false;
  // Puts the earlier value back on leaving. If a handler calls processQueue again, the inner call
  // ends with inQueue_ still true for the outer one.
  struct InQueue {
    bool& flag;
    bool was;
    ~InQueue() { flag = was; }
  } inQueue{inQueue_, inQueue_};
  inQueue_ = true;
  // Player commands a host thread handed over, in order, ahead of the
  // debugger's messages (a halted player serves both).
  if (postedCommandsWaiting_.load(std::memory_order_acquire)) {
    std::vector<std::string> commands;
    {
      // List and flag change under the same lock, so a command posted just after the swap sets the
      // flag again and is run by a later call. The commands run once the lock is released, because
      // postPlayerCommand takes the same non-recursive mutex.
      SafepointAwareLock<std::mutex> lock(postedLock_);
      commands.swap(postedCommands_);
      postedCommandsWaiting_.store(false, std::memory_order_release);
    }
    for (const std::string& text : commands) {
      any = true;
      handlePlayerCommand(text);
    }
  }
  while (std::unique_ptr<DebugQueueItem> item = queue_.pop()) {
    any = true;
    // A break leaves only the switch, not the loop. Messages skipped after a cut-off are therefore
    // still removed, and a kClosed item queued behind them is still handled.
    switch (item->kind) {
      case DebugQueueItem::kMessage:
        // Past a cut-off every answer would be dropped: the work of making
        // them is not done.
        if (usesConnection() && connection_->cutOff()) break;
        handleMessage(item->type, item->payload.data(), item->payload.size());
        break;
      case DebugQueueItem::kClosed:
        // connect lets a worker join on the group's flag alone, so it has to fall together with
        // the socket and not just this session's own flag.
        group_->connected.store(false);
        disconnect(false, false);
        break;
      case DebugQueueItem::kConnectResult:
        if (item->failed) {
          disconnect(true, false);
        } else {
          group_->connected.store(true);
          sendInitialAnnouncement();
        }
        break;
    }
  }
  return any;
}

// Leaves the debugger but keeps the id and the registration, so the session can connect again. A
// worker only clears its own state, since the socket is shared. The halt is lifted because no
// resume message can come any more, and the player exits only if asked to and the host allows it.
void DebugSession::disconnect(bool fromFailedResult, bool exitApplication) {
  (void)fromFailedResult;
  if (primordial_ && usesConnection()) connection_->close();
  connected_ = false;
  waiting_ = false;
  host_->setHaltRequested(false);
  host_->releaseHalt();
  if (exitApplication && host_->canTerminate()) host_->exitApplication(0);
}

// The farewell messages come first, because they need the id and the connection that the rest
// gives up. Worker 2, if active beside primordial session 1, sends type 59 with 2 and then type 61
// with 1 before it unregisters.
void DebugSession::endSession(bool closeSocket) {
  if (!group_) return;
  if (isConnected()) {
    if (primordial_) {
      begin(2);
    } else {
      begin(59).u32(id_);
    }
    sendMessage();
  }
  if (!primordial_ && id_) {
    const bool wasActive = group_->activeSession() == id_;
    const uint32_t primordialId = group_->primordialId();
    if (wasActive && isConnected()) {
      begin(61).u32(primordialId);
      out_.u8(1);
      sendMessage();
    }
    group_->unregisterSession(id_);
    id_ = 0;
  }
  if (primordial_ && closeSocket) connection_->close();
  waiting_ = false;
  connected_ = false;
  host_->setHaltRequested(false);
  host_->releaseHalt();
}

// The same password again does nothing. A new one re-arms the single try at the configured
// machine, and has to be stored before connect, which refuses a primordial session without one.
void DebugSession::setPassword(const std::string& password) {
  if (password_ && *password_ == password) return;
  password_ = password;
  connectOnThisMovie_ = true;
  if (vm_) vm_->setEnabled(true);
  if (!isConnected()) connect(!host_->debuggerSettings().dontShow);
}

// Tells a new debugger everything it needs before scripts run: version, session id, movie address,
// password, scripts and breakpoints, closed by type 15. Movies go out under their index in
// movies_, with removed ones skipped but still holding their number. The connection is tested
// again on the way because it may drop while the announcement is being sent.
void DebugSession::sendInitialAnnouncement() {
  begin(26).u32(host_->rootMovieVersion());
  out_.u8(8);
  sendMessage();
  if (group_->concurrent.load()) {
    begin(58).u32(id_);
    sendMessage();
  }
  begin(12).text("movie");
  out_.text(host_->rootMovieUrl());
  sendMessage();
  if (password_) {
    begin(12).text("password");
    out_.text(*password_);
    sendMessage();
  }
  host_->announceScript2Objects();
  for (size_t i = 0; i < movies_.size(); ++i)
    if (movies_[i].handle) announceMovie(i);
  if (vm_ && isConnected()) {
    vm_->setEnabled(true);
    vm_->announceScripts();
  }
  if (isConnected()) sendBreakpointList();
  begin(15);
  sendMessage();
  checkDebugIdentities();
}

// A known movie keeps its first url and runsOnVm; the new arguments are ignored. The returned
// reference survives growth of movies_, since the info lives behind a unique_ptr, but it ends when
// onMovieRemoved replaces that info.
MovieDebugInfo& DebugSession::enterMovie(const void* movie, const std::string& url, bool runsOnVm) {
  for (DebugMovie& m : movies_)
    if (m.handle == movie) return *m.info;
  DebugMovie m;
  m.handle = movie;
  m.url = url;
  m.vm = runsOnVm;
  m.info = std::make_unique<MovieDebugInfo>(&nextModuleId_);
  movies_.push_back(std::move(m));
  return *movies_.back().info;
}

// The null test matters because removed movies stay in the list with a null handle and would
// otherwise match a null lookup.
MovieDebugInfo* DebugSession::movieInfo(const void* movie) {
  for (DebugMovie& m : movies_)
    if (movie && m.handle == movie) return m.info.get();
  return nullptr;
}

// Bytes with a wrong header are refused before anything changes, while a movie without data is
// accepted. A movie not entered yet gets an entry here, so the search for its index below finds
// one.
bool DebugSession::loadDebugData(const void* movie, const uint8_t* bytes, size_t size) {
  if (bytes && size > 0 && !MovieDebugInfo::headerAccepted(bytes, size)) return false;
  MovieDebugInfo* info = movieInfo(movie);
  if (!info) info = &enterMovie(movie, {}, false);
  info->load(bytes, size);
  // New data may bring a new mismatch, so the next check is free to report once more.
  identityMismatchReported_ = false;
  if (isConnected()) {
    size_t index = 0;
    while (movies_[index].handle != movie) ++index;
    if (loadMessages_ && !info->announced) {
      info->announced = true;
      begin(42).u16(1);
      writeMovieDescription(index);
      sendMessage();
    }
    if (isConnected()) {
      announceMovie(index);
      begin(19);
      const std::vector<uint32_t> list = info->breakpointList();
      out_.u32(uint32_t(list.size()));
      for (uint32_t loc : list) out_.location(loc & 0xFFFFu, loc >> 16, wideLines_);
      sendMessage();
      begin(15);
      sendMessage();
      checkDebugIdentities();
    }
  }
  // Scripts the debugger has not seen: the player stops before they run so
  // that it can set its breakpoints first.
  if (!attempted_ || isConnected() || !usesConnection()) {
    haltReason_ = kScriptsAnnounced;
    host_->setHaltRequested(true);
  }
  if ((!attempted_ || !usesConnection()) && !isConnected() && password_) connect(false);
  return true;
}

// The slot is emptied, not erased, because the debugger knows movies by index: with movies 0, 1
// and 2, removing 1 leaves 2 as 2 and the next new movie becomes 3. Scripts and breakpoints are
// reported before the old info that holds them goes. A fresh info takes its place, so m.info is
// never null.
void DebugSession::onMovieRemoved(const void* movie) {
  for (DebugMovie& m : movies_) {
    if (!movie || m.handle != movie) continue;
    if (isConnected()) {
      for (const DebugScriptRecord* s : m.info->scripts()) {
        begin(21).u32(s->id);
        sendMessage();
      }
      const std::vector<uint32_t> list = m.info->breakpointList();
      begin(22).u32(uint32_t(list.size()));
      for (uint32_t loc : list) out_.u32(loc);
      sendMessage();
    }
    m.handle = nullptr;
    m.info = std::make_unique<MovieDebugInfo>(&nextModuleId_);
    m.url.clear();
  }
}

// Type 23 goes out once until debug data is loaded again, but the return value stays false for as
// long as a mismatch lasts. Without a connection there is nobody to tell, and the answer is true.
bool DebugSession::checkDebugIdentities() {
  if (!isConnected()) return true;
  for (const DebugMovie& m : movies_) {
    if (!m.handle || m.info->identitiesMatch()) continue;
    if (!identityMismatchReported_) {
      identityMismatchReported_ = true;
      begin(23);
      sendMessage();
    }
    return false;
  }
  return true;
}

void DebugSession::announceMovie(size_t index) {
  const DebugMovie& m = movies_[index];
  const std::vector<const DebugScriptRecord*> scripts = m.info->scripts();
  begin(20).u32(uint32_t(scripts.size()));
  out_.u32(uint32_t(index));
  sendMessage();
  for (const DebugScriptRecord* s : scripts) {
    begin(14).u32(s->id);
    out_.u32(s->mask);
    out_.text(s->name);
    out_.text(s->source);
    out_.u32(uint32_t(index));
    sendMessage();
  }
}

void DebugSession::sendBreakpointList() {
  // Gathered first because the message starts with the total over all movies.
  std::vector<uint32_t> all;
  for (const DebugMovie& m : movies_) {
    if (!m.handle) continue;
    const std::vector<uint32_t> list = m.info->breakpointList();
    all.insert(all.end(), list.begin(), list.end());
  }
  begin(19).u32(uint32_t(all.size()));
  for (uint32_t loc : all) out_.location(loc & 0xFFFFu, loc >> 16, wideLines_);
  sendMessage();
}

// Writes into out_ only: the caller begins the message and sends it. The index can come straight
// from the debugger, so it is checked here.
void DebugSession::writeMovieDescription(size_t index) {
  out_.u32(uint32_t(index));
  const DebugMovie* m = index < movies_.size() ? &movies_[index] : nullptr;
  if (!m || !m->handle) {
    // A present movie writes index + 1 in this place, at least 1, so 0 can only mean an empty or
    // unknown slot, and no further fields follow.
    out_.u64(0);
    return;
  }
  // A number of the session's, not the movie's address: the debugger needs
  // only to tell movies apart.
  out_.u64(uint64_t(index) + 1);
  out_.u8(m->info->hasData() ? 0 : 1);
  out_.u8(m->vm ? 1 : 0);
  out_.u16(0);
  out_.u32(0);  // the movie's own bytes are not kept for the debugger
  out_.u32(uint32_t(m->info->data().size()));
  out_.u32(uint32_t(m->info->scripts().size()));
  out_.u32(uint32_t(m->info->locationCount()));
  out_.u32(uint32_t(m->info->breakpointOffsetCount()));
  out_.u32(0);
  out_.text("");
  out_.text(m->url);
  out_.text("");
  std::vector<std::pair<uint32_t, uint32_t>> pairs = m->info->moduleIds();
  out_.u32(uint32_t(pairs.size()));
  for (const auto& [module, id] : pairs) {
    if (id == 0) break;
    out_.u64(module);
    out_.u32(id);
  }
}

// The queue goes first, so that changes the debugger asks for are reported in the same frame.
// Returns true while a frame sent with type 25 still waits for the debugger's type 23.
bool DebugSession::pollFrame() {
  if (usesConnection()) {
    processQueue();
    refreshDue_ = false;  // the platform's refresh does nothing here
  }
  sendPlayerState();
  sendFocusProperties();
  return isConnected() && waiting_;
}

void DebugSession::setFocus(uint64_t id) {
  focus_ = id;
  // The saved texts belong to the former object. Without the reset, a property with the same text
  // on the new one would never be sent.
  for (std::optional<std::string>& v : focusSent_) v.reset();
  sendFocusProperties();
}

void DebugSession::sendFocusProperties() {
  if (!isConnected() || !focus_) return;
  for (int i = 0; i < kFocusProperties; ++i) {
    std::string text;
    if (!host_->focusPropertyText(focus_, i, &text)) continue;
    // Compared as the debugger sees them: a NaN that stays NaN is no change.
    if (focusSent_[i] && *focusSent_[i] == text) continue;
    focusSent_[i] = text;
    begin(1).u64(focus_);
    out_.u16(uint16_t(i));
    out_.text(text);
    sendMessage();
  }
}

void DebugSession::sendFrameProcessed() {
  if (!isConnected() || waiting_ || !somethingSent_) return;
  begin(25);
  sendMessage();
  waiting_ = true;
  // Has to follow sendMessage, which sets the flag itself. Cleared earlier, the type 25 message
  // would count as traffic and call for another after the next acknowledgement.
  somethingSent_ = false;
}

void DebugSession::sendPlayerState() {
  uint32_t words[2] = {0, 0};
  // A host that reports failure may have filled one word already, so both count as 0.
  if (!host_->playerStateWords(&words[0], &words[1])) words[0] = words[1] = 0;
  if (words[0] == stateWords_[0] && words[1] == stateWords_[1]) return;
  stateWords_[0] = words[0];
  stateWords_[1] = words[1];
  if (!isConnected()) return;
  begin(0).u32(words[0]);
  out_.u32(words[1]);
  sendMessage();
}

void DebugSession::sendTrace(const std::string& text) {
  if (!isConnected()) return;
  begin(5).text(text);
  sendMessage();
}

void DebugSession::notifyError(ErrorKind kind, const std::string& text, const std::vector<uint8_t>& valueBytes) {
  if (!isConnected()) return;
  switch (kind) {
    case kDepthLimit:
      begin(7);
      break;
    case kLookupLimit:
      begin(9);
      break;
    case kOpenFailed:
      begin(24).text(text);
      break;
    case kVmException:
      begin(36).u32(0);
      out_.text(text);
      out_.u8(valueBytes.empty() ? 0 : 1);
      out_.bytes(valueBytes.data(), valueBytes.size());
      break;
  }
  sendMessage();
  // Reached only with a debugger connected, so break_on_fault cannot stop a player that nobody
  // could resume. The message precedes the stop request, so the debugger learns of the error
  // first.
  if (breakOnFault_ && !evaluating_) {
    haltReason_ = kFault;
    stopRequested_ = true;
  }
}

std::string DebugSession::getOption(const std::string& name) const {
  const std::string n = lowerAscii(name);
  if (n == "script_timeout") return std::to_string(host_->scriptTimeoutSeconds());
  if (n == "disable_script_stuck") return boolText(host_->scriptStuckDisabled());
  if (n == "disable_script_stuck_dialog") return boolText(host_->scriptStuckDialogDisabled());
  if (n == "break_on_fault") return boolText(breakOnFault_);
  if (n == "enumerate_override") return boolText(enumerateOverride_);
  if (n == "qpv_load_messages") return boolText(loadMessages_);
  if (n == "notify_on_failure") return boolText(notifyOnFailure_);
  if (n == "invoke_setters") return boolText(invokeSetters_);
  if (n == "console_errors") return boolText(consoleErrors_);
  if (n == "getter_timeout" || n == "setter_timeout")
    return std::to_string(vm_ ? vm_->evaluationTimeout(n == "setter_timeout") : 0);
  // Fixed abilities of this player: setOption has no branch for them, so setting one to "false"
  // still answers "true".
  if (n == "can_call_functions" || n == "can_set_watchpoints" || n == "can_break_on_all_exceptions" ||
      n == "wide_line_player" || n == "concurrent_player")
    return "true";
  if (n == "can_terminate") return boolText(host_->canTerminate());
  if (n == "wide_line_debugger") return boolText(wideLines_);
  if (n == "concurrent_debugger") return boolText(group_ && group_->concurrent.load());
  // "verbose", "trace" and the rest: no virtual machine debugger answers.
  return "undefined";
}

// Unknown names are ignored without an error. Type 28 is answered from getOption afterwards, so
// the debugger reads back what is in force and not what it sent.
void DebugSession::setOption(const std::string& name, const std::string& value) {
  const std::string n = lowerAscii(name);
  const bool on = optionTrue(value);
  if (n == "script_timeout") host_->setScriptTimeoutSeconds(optionInteger(value));
  else if (n == "disable_script_stuck_dialog") host_->setScriptStuckDialogDisabled(on);
  else if (n == "break_on_fault") breakOnFault_ = on;
  else if (n == "enumerate_override") enumerateOverride_ = on;
  else if (n == "qpv_load_messages") loadMessages_ = on;
  else if (n == "notify_on_failure") notifyOnFailure_ = on;
  else if (n == "invoke_setters") invokeSetters_ = on;
  else if (n == "console_errors") consoleErrors_ = on;
  else if (n == "wide_line_debugger") wideLines_ = on;
  else if (n == "concurrent_debugger" && group_) group_->concurrent.store(on);
  else if ((n == "getter_timeout" || n == "setter_timeout") && vm_)
    vm_->setEvaluationTimeout(n == "setter_timeout", optionInteger(value));
}

void DebugSession::answerOption(const std::string& name) {
  begin(32).text(name);
  out_.text(getOption(name));
  sendMessage();
}

void DebugSession::resume() {
  if (host_->isHalted()) host_->releaseHalt();
}

// For other threads: the text is only stored, and runs when the session next drains its queue.
void DebugSession::postPlayerCommand(std::string text) {
  SafepointAwareLock<std::mutex> lock(postedLock_);
  postedCommands_.push_back(std::move(text));
  postedCommandsWaiting_.store(true, std::memory_order_release);
}

// Runs the first tag of the text and nothing after it. Text that does not start with a readable
// tag is ignored.
void DebugSession::handlePlayerCommand(const std::string& text) {
  net::XmlTagScanner scanner;
  if (!scanner.init(text.c_str(), int(host_->rootMovieVersion()), false, true, true)) return;
  net::XmlToken token;
  if (scanner.next(token, net::defaultXmlEntities()) != net::kXmlTokenRead || token.type != net::kXmlTag) return;
  auto is = [](const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; };
  const char* name = token.text;
  const auto attribute = [&](const char* n) -> const char* { return net::attributeText(token, n); };
  const auto objectId = [&]() -> uint64_t {
    double id = 0;
    // A missing, negative or NaN number gives 0, meaning no object; the negated comparison is what
    // catches NaN. The upper bound is 2 to the 53rd, beyond which a double no longer holds every
    // integer.
    if (!net::attributeNumber(token, "OBJECT", &id) || !(id >= 0) || id > 9007199254740992.0) return 0;
    return uint64_t(id);
  };
  // These are the numbers handleMessage passes to playerCommand for the same message types. The
  // gap from 4 to 6 is filled by SETQUALITY and TOGGLE below.
  static constexpr struct {
    const char* name;
    uint32_t type;
  } kViewCommands[] = {{"ZOOMIN", 0}, {"ZOOMOUT", 1}, {"ZOOM100", 2}, {"HOME", 3},
                       {"REWIND", 7}, {"FORWARD", 8}, {"BACK", 9}};
  for (const auto& c : kViewCommands) {
    if (is(name, c.name)) {
      host_->playerCommand(c.type, {});
      return;
    }
  }
  if (is(name, "EXIT")) {
    disconnect(false, false);
  } else if (is(name, "TOGGLE")) {
    const char* which = attribute("ID");
    if (is(which, "PLAY")) host_->playerCommand(5, {});
    if (is(which, "LOOP")) host_->playerCommand(6, {});
    if (is(which, "HIGHQUALITY")) host_->toggleHighQuality();
  } else if (is(name, "SETQUALITY")) {
    if (const char* value = attribute("VALUE")) host_->playerCommand(4, value);
  } else if (is(name, "SETVARIABLE")) {
    const char* variable = attribute("NAME");
    const char* value = attribute("VALUE");
    const char* type = attribute("TYPE");
    if (variable && value && type && vm_) vm_->assignValue(objectId(), variable, type, value);
  } else if (is(name, "SETFOCUS")) {
    setFocus(objectId());
  } else if (is(name, "SETPROPERTY")) {
    // OBJECT is not used: the property is the focus object's.
    double index = -1;
    const char* value = attribute("VALUE");
    const char* type = attribute("TYPE");
    // The range is tested on the double, before the cast, so NaN or a huge number never reaches
    // it. A fraction is cut off: 2.7 selects property 2.
    if (value && type && net::attributeNumber(token, "ID", &index) && index >= 0 && index < kFocusProperties)
      setFocusPropertyFromText(int(index), type, value);
  }
  // PRINT does nothing here.
}

void DebugSession::setFocusPropertyFromText(int index, const std::string& type, const std::string& value) {
  // On success the new text is sent back at once instead of with the next frame.
  if (focus_ && host_->setFocusProperty(focus_, index, type, value)) sendFocusProperties();
}

void DebugSession::handleMessage(uint32_t type, const uint8_t* payload, size_t size) {
  DebugMessageReader r(payload, size, wideLines_);
  switch (type) {
    case 0: case 1: case 2: case 3: case 5: case 6: case 7: case 8: case 9:
      host_->playerCommand(type, {});
      break;
    case 4:
      host_->playerCommand(type, r.text());
      break;
    case 13: {
      const bool exitApp = r.u8() != 0;
      disconnect(false, exitApp);
      break;
    }
    case 12: {
      r.u64();  // not used: the focus object's property is set
      const uint16_t index = r.u16();
      const std::string valueType = r.text();
      const std::string value = r.text();
      // A short payload or an index outside the property table is dropped without an answer.
      if (!r.isShort() && index < kFocusProperties) setFocusPropertyFromText(index, valueType, value);
      break;
    }
    case 14:
      setFocus(r.u64());
      break;
    case 15:
      // Step mode, halt reason and virtual machine debugger are all set before the halt is
      // released, because scripts run on from there.
      for (DebugMovie& m : movies_)
        if (m.handle) m.info->setStepMode(3);
      haltReason_ = kNoHalt;
      if (vm_) vm_->resumeWith(type);
      resume();
      break;
    case 16:
      haltReason_ = kSuspend;
      // Only a request: nothing is halted here, and kSuspend is kept so that type 35 can report
      // the reason.
      stopRequested_ = true;
      break;
    case 17: {
      r.u32();
      uint32_t module = 0, line = 0;
      r.location(&module, &line);
      // A script-2 movie takes no wide location (its word reads as 0).
      const uint32_t location = wideLines_ ? 0 : debugLocation(module, line);
      // The virtual machine debugger is asked first and the movies only if it declines; the first
      // taker ends the search. Success is answered with a count of 1 and the location, refusal
      // with a count of 0, and that only while notify_on_failure is on.
      bool accepted = vm_ && vm_->setLineBreakpoint(module, line);
      for (DebugMovie& m : movies_) {
        if (accepted) break;
        if (m.handle && m.info->setBreakpoint(location)) {
          accepted = true;
          break;
        }
      }
      if (accepted) {
        begin(19).u32(1);
        out_.location(module, line, wideLines_);
        sendMessage();
      } else if (notifyOnFailure_) {
        begin(19).u32(0);
        sendMessage();
      }
      break;
    }
    case 18: {
      r.u32();
      uint32_t module = 0, line = 0;
      r.location(&module, &line);
      // Clearing goes to the virtual machine debugger and every present movie, since no record is
      // kept of who accepted the breakpoint. No answer is sent.
      if (vm_) vm_->clearLineBreakpoint(module, line);
      for (DebugMovie& m : movies_)
        if (m.handle) m.info->clearBreakpoint(debugLocation(module, line));
      break;
    }
    case 19:
      if (vm_) vm_->clearAllLineBreakpoints();
      for (DebugMovie& m : movies_) m.info->clearAllBreakpoints();
      break;
    case 20: case 21: case 22: case 31:
      if (vm_) vm_->resumeWith(type);
      resume();
      break;
    case 23:
      // The acknowledgement of type 25; until it comes, sendFrameProcessed sends nothing more.
      waiting_ = false;
      break;
    case 24:
      squelch_ = r.u32() != 0;
      begin(29).u32(squelch_ ? 1 : 0);
      sendMessage();
      break;
    case 11: {
      const uint64_t id = r.u64();
      const std::string name = r.text();
      const std::string valueType = r.text();
      const std::string value = r.text();
      // An id the virtual machine debugger does not know is offered to the host first and falls
      // through if the host declines. Id 0 always goes to the virtual machine debugger.
      if (id != 0 && !(vm_ && vm_->knowsValue(id)) && host_->assignScript2Variable(id, name, valueType, value))
        break;
      if (vm_) vm_->assignValue(id, name, valueType, value);
      break;
    }
    case 25: case 34: {
      const uint64_t id = r.u64();
      const std::string name = r.text();
      uint32_t flags = r.u32();
      // A payload that ends before the flags gets 2. Type 34 is type 25 with bit 0 forced on, so
      // without flags it works with 3.
      if (r.isShort()) flags = 2;
      if (type == 34) flags |= 1;
      // The virtual machine's answers run script (getters, calls,
      // operators) that may send messages of its own meanwhile (a trace):
      // each is written apart and sent whole.
      DebugMessageWriter answer;
      answer.begin(30);
      // The empty branch is the case where the host has already written the answer. If neither
      // side can, type 30 still goes out with no fields, so the debugger is not left waiting.
      if (id != 0 && !(vm_ && vm_->knowsValue(id)) && host_->writeScript2Variable(answer, id, name, flags)) {
      } else if (vm_) {
        vm_->writeValue(answer, id, name, flags);
      }
      sendWritten(answer);
      break;
    }
    case 26:
      begin(31);
      // No frame at that depth without the virtual machine's debugger (no
      // script-2 code runs here).
      if (vm_) vm_->writeFrameVariables(out_, r.u32());
      else out_.u32(0xFFFFFFFFu);
      sendMessage();
      break;
    case 27:
      answerOption(r.text());
      break;
    case 28: {
      const std::string name = r.text();
      const std::string value = r.text();
      // Stored for workers that join later, then applied here, and answered last so that the reply
      // shows the result.
      if (group_) group_->storeOption(name, value);
      setOption(name, value);
      answerOption(name);
      break;
    }
    case 32:
      begin(34);
      sendMessage();
      break;
    case 33: {
      const uint16_t index = r.u16();
      begin(35);
      if (index < movies_.size() && movies_[index].handle)
        out_.bytes(movies_[index].info->data().data(), movies_[index].info->data().size());
      sendMessage();
      break;
    }
    case 35:
      begin(40).u16(uint16_t(haltReason_));
      out_.u16(0xFFFF);
      out_.u32(0);
      out_.u32(0xFFFFFFFFu);
      out_.u32(0xFFFFFFFFu);
      sendMessage();
      break;
    case 36: case 37: {
      const uint16_t movie = r.u16();
      begin(41).u16(movie);
      out_.u16(0);
      out_.u32(0);
      out_.u32(0);
      sendMessage();
      break;
    }
    case 38: {
      const uint16_t movie = r.u16();
      begin(42);
      // 0xFFFF asks for every slot. Removed movies are included in their short form, so the count
      // matches the entries that follow.
      if (movie == 0xFFFF) {
        out_.u16(uint16_t(movies_.size()));
        for (size_t i = 0; i < movies_.size(); ++i) writeMovieDescription(i);
      } else {
        out_.u16(1);
        writeMovieDescription(movie);
      }
      sendMessage();
      break;
    }
    case 39:
      begin(43).u16(r.u16());
      out_.u32(0);
      sendMessage();
      break;
    case 40:
      begin(45).u32(r.u32());
      out_.u32(0);
      sendMessage();
      break;
    case 29: case 30: case 49: case 50: {
      // Types 49 and 50 are the wide forms, with a 64-bit id and answer 55; 29 and 30 use 16 bits
      // and answer 33. Only 29 and 49 carry kind and tag, so for 30 and 50 both stay 0.
      const bool wide = type >= 49;
      const uint64_t id = wide ? r.u64() : r.u16();
      const std::string name = r.text();
      uint16_t kind = 0, tag = 0;
      if (type == 29 || type == 49) {
        kind = r.u16();
        tag = r.u16();
      }
      uint16_t oldKind = 0, oldTag = 0;
      const bool set = vm_ && vm_->setWatch(id, name, kind, tag, &oldKind, &oldTag);
      DebugMessageWriter& answer = begin(wide ? 55 : 33);
      answer.u16(set ? 1 : 0);
      answer.u16(oldKind);
      answer.u16(oldTag);
      answer.u16(kind);
      answer.u16(tag);
      if (wide) answer.u64(id);
      else answer.u16(uint16_t(id));
      answer.text(name);
      sendMessage();
      break;
    }
    case 48: {
      if (!vm_) break;
      // A request announcing more arguments than it carries is dropped.
      DebugCallRequest call;
      if (!readDebugCallRequest(payload, size, &call)) break;
      DebugMessageWriter answer;
      answer.begin(54);
      vm_->writeCall(answer, call);
      sendWritten(answer);
      break;
    }
    case 52: {
      const uint32_t tag = r.u32();
      const uint32_t op = r.u8();
      // Declarators in one declaration are evaluated from left to right, so the texts are read in
      // payload order. As arguments of a single call, their order would be unspecified.
      const std::string leftType = r.text(), left = r.text(), rightType = r.text(), right = r.text();
      if (!vm_) break;
      DebugMessageWriter answer;
      answer.begin(57);
      answer.u32(tag);
      vm_->writeOperator(answer, op, leftType, left, rightType, right);
      sendWritten(answer);
      break;
    }
    case 51: {
      const bool on = r.u8() != 0;
      if (!vm_) break;
      vm_->setEnabled(on);
      // Reports the state the virtual machine debugger is really in, which need not be the one
      // asked for.
      begin(56).u8(vm_->enabled() ? 1 : 0);
      sendMessage();
      break;
    }
    case 53:
      begin(60);
      if (group_)
        for (uint32_t id : group_->sessionIds()) out_.u32(id);
      sendMessage();
      break;
    case 54: {
      const uint32_t id = r.u32();
      // The routing has already moved by the time this message is popped, so nothing is activated
      // here and the answer only reports.
      begin(61).u32(id);
      out_.u8(group_ && group_->activeSession() == id_ ? 1 : 0);
      sendMessage();
      break;
    }
    default:
      // 10, 41-47 and anything above 54 are read and ignored.
      break;
  }
}

}  // namespace tq
