#pragma once
// CocoaURLStreamProvider, local half: the platform stream of file:, app: and
// app-storage: loads (the network half is NetworkLoadStream). Results reach
// the loader on the player's thread:
// - start tells the loader the URL (it checks it), maps runtime URLs to
//   their folder, opens the file (streamOpened), gives its size when not 0;
// - a file of up to 64 KB (or any file of a synchronous request) is read
//   at once inside start, in 64 KB reads, each read's bytes handed over (the
//   final read of 0 bytes too), then completion; a read error fails the load;
// - a larger file is read on a reading thread whose 64 KB blocks, then
//   the finished message (or an error message with code -36 after a failed
//   read), go through the player's message queue. Given the factory's kept
//   reading threads (LocalReadingThreads), the read runs on an idle one of
//   them instead of a thread started and joined for the one file. The
//   thread holds a busy
//   token of the host clock from the start to its last posted message, so a
//   run on the virtual clock sees the same deliveries whatever the thread's
//   speed.
// A path is never shortened: one that does not fit the 1024-byte path
// buffer of the file system fails the open. Paths are checked as
// FileLoadStream checks them (no climbing, no other host, no folder), and
// opened as it opens them (openLocalFile: a runtime URL's file by a walk
// inside its folder, refused through the security trace when a link leads
// out).
//
// Ownership: the provider is a message target, owned by the player's target
// list. LocalStreamFactory hands the loader a small handle (a LoadStream)
// that reaches the provider while it lives.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gc/collector/gc_bases.h"
#include "ios/url_stream/network_stream.h"
#include "netbase/loader/url_loader.h"
#include "platform/threads/async_message_target.h"

namespace tq {

class FileSystem;
class RuntimeUrlMapper;

// Where the provider reads a file (the file system's file by default).
class LocalFileReader {
 public:
  virtual ~LocalFileReader() = default;
  virtual bool size(int64_t* out) = 0;
  // False on a read error; *count 0 at the end.
  virtual bool read(void* buffer, size_t capacity, size_t* count) = 0;
  // The read, made only when it will not wait (for the device, or for
  // anything else); *ready false, and nothing read, otherwise. A reader
  // that cannot tell is never ready.
  virtual bool readIfReady(void* buffer, size_t capacity, size_t* count, bool* ready) {
    (void)buffer;
    (void)capacity;
    *count = 0;
    *ready = false;
    return true;
  }
};

// Reading threads kept between local loads: starting and joining a thread
// for each file over 64 KB cost about as much as reading a megabyte. A read
// goes to an idle thread, or to a new one when every thread is reading (a
// long or stalled read never holds up another file). The threads end, and
// are joined, when the last holder lets the set go.
class LocalReadingThreads {
 public:
  LocalReadingThreads() = default;
  ~LocalReadingThreads();
  LocalReadingThreads(const LocalReadingThreads&) = delete;
  LocalReadingThreads& operator=(const LocalReadingThreads&) = delete;
  void run(std::function<void()> read);
  int threadsStarted() const;
  // Threads waiting for a read: a thread whose read just ended counts only
  // once it waits again.
  int threadsIdle() const;

 private:
  void loop();
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> reads_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

class CocoaURLStreamProvider final : public AsyncMessageTarget, public LoadStream {
 public:
  static constexpr size_t kChunkBytes = 65536;
  // Chunks read straight into the consumer's place go to the player in
  // runs of up to this many messages, and the run no later than this long
  // after its first chunk was read (see read()).
  static constexpr int kRunChunks = 16;
  static constexpr int kRunWaitUs = 2000;
  static constexpr size_t kPathBufferBytes = 1024;
  static constexpr int32_t kReadError = -36;

  using Opener = std::function<std::unique_ptr<LocalFileReader>(const std::string& path)>;

  CocoaURLStreamProvider(MessageTargetOwner* owner, Collector* collector, FileSystem* files,
                         RuntimeUrlMapper* mapper);
  ~CocoaURLStreamProvider() override;

  bool start(UrlLoader& loader) override;
  // Cancels: a reading thread stops at its next block. So does any close
  // (the player closing its targets): the blocks would be dropped.
  void stop() override;
  void onClose() override { stopWork(); }
  void stopWork() override;
  // Waits (up to `remainingMs`) until the reading thread has made its last
  // touch of the provider (it is finished).
  void waitForWork(int32_t remainingMs, int32_t totalMs) override;
  TargetStream* stream() const override { return const_cast<LoaderStreamAdapter*>(&adapter_); }

  // A synchronous request reads every file inside start (so does a
  // request whose flags say it is synchronous).
  void setSynchronous(bool on) { synchronous_ = on; }
  // Tests read through their own files.
  void setOpener(Opener opener) { opener_ = std::move(opener); }
  bool readsOnThread() const { return thread_.joinable() || onKeptThread_; }
  // Larger files are read on these kept threads (held while the provider
  // lives) instead of a thread of their own.
  void setReadingThreads(std::shared_ptr<LocalReadingThreads> threads) { readingThreads_ = std::move(threads); }
  int32_t errorCode() const { return errorCode_; }

  // What a stream handle reaches the provider through; cleared when the
  // provider goes.
  struct Link {
    CocoaURLStreamProvider* stream = nullptr;
  };
  std::shared_ptr<Link> link() const { return link_; }

  // The native path a local URL reads; false when it must not be read
  // (refused, or longer than the path buffer holds).
  static bool pathFor(RuntimeUrlMapper* mapper, const char* url, std::string& path);

 private:
  struct BlockPool;
  struct Data;
  template <typename Fn>
  struct Event;
  template <typename Fn>
  void post(Fn fn);
  template <typename Fn>
  static NetworkASyncMessageImpl* event(Fn fn);
  void read();
  bool fail(UrlLoader& loader, const char* cause);
  // Player thread: asks the loader where the consumer puts the next bytes.
  void offerDirectTarget(UrlLoader& loader);
  // Player thread: the run of the thread's first chunk begins, ends.
  void firstChunkRunning();
  void firstChunkHandled();

  FileSystem* files_;
  RuntimeUrlMapper* mapper_;
  LoaderStreamAdapter adapter_;
  Opener opener_;
  std::unique_ptr<LocalFileReader> file_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
  std::shared_ptr<Link> link_;
  std::shared_ptr<BlockPool> blocks_;
  // The consumer's place for the bytes from stream position `from` on (set
  // once, on the player's thread, read by the reading thread).
  struct DirectTarget {
    uint8_t* at = nullptr;
    size_t room = 0;
    uint64_t from = 0;
  };
  std::mutex directMutex_;  // guards direct_ and firstChunk_
  std::condition_variable placeChanged_;
  DirectTarget direct_;
  enum class FirstChunk { kWaiting, kRunning, kHandled };
  FirstChunk firstChunk_ = FirstChunk::kWaiting;
  // How long the thread waits, after posting the first chunk, for the
  // player to begin its run.
  static constexpr int kFirstRunWaitMs = 2;
  uint64_t firstChunkEnd_ = 0;  // reading thread only
  std::shared_ptr<void> directKeep_;  // player thread only
  uint64_t delivered_ = 0;            // bytes handed to the loader (player thread)
  std::thread thread_;
  std::shared_ptr<LocalReadingThreads> readingThreads_;
  // A read handed to the kept threads, and whether it has made its last
  // touch of the provider (guarded by directMutex_).
  bool onKeptThread_ = false;
  bool keptReadEnded_ = false;
  int32_t errorCode_ = 0;
  bool synchronous_ = false;
};

// The player's stream factory: local URLs get a provider (registered with
// the player's target list, which owns it) behind a handle; http and https
// URLs a network stream over the URL session stand-in, also owned by the
// list, unless the network is switched off; other URLs get no stream (their
// loads fail as missing files do).
class LocalStreamFactory final : public LoadStreamSource {
 public:
  LocalStreamFactory(MessageTargetOwner* owner, Collector* collector, FileSystem* files, RuntimeUrlMapper* mapper)
      : owner_(owner), collector_(collector), files_(files), mapper_(mapper) {}
  std::unique_ptr<LoadStream> openStream(const ParsedUrl& url) override;
  int providersMade() const { return made_; }
  // Threads started so far for reads of files over 64 KB (kept between
  // loads).
  int readingThreadsStarted() const { return readingThreads_->threadsStarted(); }
  int networkStreamsMade() const { return networkMade_; }
  void setNetwork(bool on) { network_ = on; }
  // The options of the network streams made from now on.
  void setNetworkOptions(const NetworkLoadStream::Options& options) { networkOptions_ = options; }

 private:
  MessageTargetOwner* owner_;
  Collector* collector_;
  FileSystem* files_;
  RuntimeUrlMapper* mapper_;
  NetworkLoadStream::Options networkOptions_;
  std::shared_ptr<LocalReadingThreads> readingThreads_ = std::make_shared<LocalReadingThreads>();
  bool network_ = true;
  int made_ = 0;
  int networkMade_ = 0;
};

}  // namespace tq
