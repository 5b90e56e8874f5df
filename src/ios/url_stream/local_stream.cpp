#include "ios/url_stream/local_stream.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <strings.h>

#include "ios/url_stream/network_stream.h"
#include "netbase/loader/file_stream.h"
#include "netbase/loader/folder_mapper.h"
#include "platform/files/file_system.h"
#include "platform/files/platform_file.h"
#include "platform/text/path_string.h"
#include "standin/host/host_clock.h"

namespace tq {
namespace {

class PlatformFileReader final : public LocalFileReader {
 public:
  explicit PlatformFileReader(std::unique_ptr<PlatformFile> f) : file_(std::move(f)) {}
  bool size(int64_t* out) override { return file_->getLength(out); }
  bool read(void* buffer, size_t capacity, size_t* count) override { return file_->read(buffer, capacity, count); }
  bool readIfReady(void* buffer, size_t capacity, size_t* count, bool* ready) override {
    return file_->readIfReady(buffer, capacity, count, ready);
  }

 private:
  std::unique_ptr<PlatformFile> file_;
};

// Reaches a stream (a local provider or a network stream) while the
// player's target list, which owns it, keeps it.
template <class Stream>
class LinkedStreamHandle final : public LoadStream {
 public:
  explicit LinkedStreamHandle(std::shared_ptr<typename Stream::Link> link) : link_(std::move(link)) {}
  ~LinkedStreamHandle() override { stop(); }
  bool start(UrlLoader& loader) override { return link_->stream && link_->stream->start(loader); }
  bool restart(UrlLoader& loader) override { return link_->stream && link_->stream->restart(loader); }
  void stop() override {
    if (Stream* s = link_->stream) {
      link_->stream = nullptr;
      s->stop();
    }
  }

 private:
  std::shared_ptr<typename Stream::Link> link_;
};

}  // namespace

LocalReadingThreads::~LocalReadingThreads() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void LocalReadingThreads::run(std::function<void()> read) {
  std::lock_guard<std::mutex> lock(mutex_);
  reads_.push_back(std::move(read));
  // Each idle thread takes one read: a read beyond them starts a thread.
  if (idle_ >= reads_.size()) {
    wake_.notify_one();
    return;
  }
  threads_.emplace_back([this] { loop(); });
}

int LocalReadingThreads::threadsStarted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(threads_.size());
}

int LocalReadingThreads::threadsIdle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(idle_);
}

void LocalReadingThreads::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !reads_.empty(); });
    --idle_;
    if (reads_.empty()) return;  // stopping
    std::function<void()> read = std::move(reads_.front());
    reads_.pop_front();
    lock.unlock();
    read();
    read = nullptr;  // what it holds goes before the thread waits again
    lock.lock();
  }
}

template <typename Fn>
struct CocoaURLStreamProvider::Event final : NetworkASyncMessageImpl {
  explicit Event(Fn f) : fn(std::move(f)) {}
  void run(AsyncMessageTarget* target) override {
    auto* self = static_cast<CocoaURLStreamProvider*>(target);
    if (UrlLoader* l = self->adapter_.loader()) fn(*self, *l);
  }
  Fn fn;
};

// The reading thread's blocks. A block comes back when its message is done
// with it (run or dropped, on whichever thread frees the message), and the
// thread reads the next chunk into it, so a long file cycles through a few
// cache-warm blocks instead of a fresh allocation, and fresh pages, for
// every 64 KB. The pool keeps at most kKept blocks; it outlives the provider
// while messages hold it.
struct CocoaURLStreamProvider::BlockPool {
  static constexpr size_t kKept = 16;
  // A block starts on a page: the kernel's copy out of the page cache into
  // a destination 16 bytes past a cache line (where new[] puts 64 KB)
  // measured several times slower here than into an aligned one.
  static constexpr std::align_val_t kAlignment{4096};
  struct Delete {
    void operator()(uint8_t* p) const { ::operator delete[](p, kAlignment); }
  };
  using Block = std::unique_ptr<uint8_t[], Delete>;
  static Block newBlock(size_t bytes) { return Block(new (kAlignment) uint8_t[bytes]); }

  Block take() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!kept.empty()) {
        Block b = std::move(kept.back());
        kept.pop_back();
        return b;
      }
    }
    // Left uncleared: the read writes the bytes that are used.
    return newBlock(kChunkBytes);
  }
  void give(Block b) {
    std::lock_guard<std::mutex> lock(mutex);
    if (kept.size() < kKept) kept.push_back(std::move(b));
  }
  std::mutex mutex;
  std::vector<Block> kept;
};

// One chunk read on the thread, handed over as read (no copy): in a block
// of the pool, or read straight into the consumer's place for it.
struct CocoaURLStreamProvider::Data final : NetworkASyncMessageImpl {
  Data(std::shared_ptr<BlockPool> p, BlockPool::Block b, size_t n)
      : pool(std::move(p)), block(std::move(b)), at(block.get()), size(n) {}
  Data(const uint8_t* direct, size_t n) : at(direct), size(n) {}
  ~Data() override {
    if (block) pool->give(std::move(block));
  }
  void run(AsyncMessageTarget* target) override {
    auto* self = static_cast<CocoaURLStreamProvider*>(target);
    // However the run ends, the reading thread waiting on the first chunk
    // goes on.
    struct FirstRun {
      CocoaURLStreamProvider* self;
      ~FirstRun() {
        if (self) self->firstChunkHandled();
      }
    } firstRun{first ? self : nullptr};
    if (first) self->firstChunkRunning();
    UrlLoader* l = self->adapter_.loader();
    if (!l || l->closed()) return;
    l->onData(at, size);
    self->delivered_ += size;
    if (!self->directKeep_ && !l->closed()) self->offerDirectTarget(*l);
  }
  std::shared_ptr<BlockPool> pool;
  BlockPool::Block block;
  const uint8_t* at;
  size_t size;
  bool first = false;  // the thread's first chunk
};

void CocoaURLStreamProvider::firstChunkRunning() {
  {
    std::lock_guard<std::mutex> lock(directMutex_);
    firstChunk_ = FirstChunk::kRunning;
  }
  placeChanged_.notify_all();
}

void CocoaURLStreamProvider::firstChunkHandled() {
  {
    std::lock_guard<std::mutex> lock(directMutex_);
    firstChunk_ = FirstChunk::kHandled;
  }
  placeChanged_.notify_all();
}

void CocoaURLStreamProvider::offerDirectTarget(UrlLoader& loader) {
  size_t room = 0;
  std::shared_ptr<void> keep;
  uint8_t* at = loader.directTarget(&room, &keep);
  if (!at || room == 0 || !keep) return;
  // Held until the provider goes (after its thread has ended), so the
  // thread's writes never outlive the memory.
  directKeep_ = std::move(keep);
  std::lock_guard<std::mutex> lock(directMutex_);
  direct_.at = at;
  direct_.room = room;
  direct_.from = delivered_;
}

template <typename Fn>
void CocoaURLStreamProvider::post(Fn fn) {
  postMessage(event(std::move(fn)));
}

template <typename Fn>
NetworkASyncMessageImpl* CocoaURLStreamProvider::event(Fn fn) {
  return new Event<Fn>(std::move(fn));
}

CocoaURLStreamProvider::CocoaURLStreamProvider(MessageTargetOwner* owner, Collector* collector, FileSystem* files,
                                               RuntimeUrlMapper* mapper)
    : AsyncMessageTarget(owner),
      files_(files),
      mapper_(mapper),
      adapter_(collector),
      cancelled_(std::make_shared<std::atomic<bool>>(false)),
      link_(std::make_shared<Link>()),
      blocks_(std::make_shared<BlockPool>()) {
  link_->stream = this;
}

CocoaURLStreamProvider::~CocoaURLStreamProvider() {
  link_->stream = nullptr;
  stopWork();
  if (thread_.joinable()) thread_.join();  // the reading thread's end
  if (onKeptThread_) {
    // The kept thread's read has made its last touch of the provider.
    std::unique_lock<std::mutex> lock(directMutex_);
    placeChanged_.wait(lock, [&] { return keptReadEnded_; });
  }
}

void CocoaURLStreamProvider::stopWork() {
  {
    std::lock_guard<std::mutex> lock(directMutex_);
    cancelled_->store(true);
  }
  placeChanged_.notify_all();
}

// The close stops the reading thread (onClose).
void CocoaURLStreamProvider::stop() { close(); }

void CocoaURLStreamProvider::waitForWork(int32_t remainingMs, int32_t) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(remainingMs > 0 ? remainingMs : 0);
  while (!finished() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool CocoaURLStreamProvider::pathFor(RuntimeUrlMapper* mapper, const char* url, std::string& path) {
  GlintString checked;
  if (!FileLoadStream::localPathFor(mapper, url, checked) || !checked.text()) return false;
  path.assign(checked.text(), size_t(checked.length()));
  // The file system's representation holds 1024 bytes with its NUL: a
  // longer path is not cut (it could name another file), it fails.
  return path.size() + 1 <= kPathBufferBytes;
}

bool CocoaURLStreamProvider::fail(UrlLoader& loader, const char* cause) {
  file_.reset();
  if (!loader.closed()) loader.onError(cause);
  return false;
}

bool CocoaURLStreamProvider::start(UrlLoader& loader) {
  adapter_.attach(&loader);
  // The loader checks the URL; it fails the load itself when it refuses.
  if (!loader.onUrl(loader.request().currentUrl().url.text()) || loader.closed()) return false;
  std::string path;
  if (!pathFor(mapper_, loader.request().currentUrl().url.text(), path)) return fail(loader, "no file at that URL");
  const char* url = loader.request().currentUrl().url.text();
  bool outside = false;
  if (opener_) {
    file_ = opener_(path);
  } else {
    std::unique_ptr<PlatformFile> f(openLocalFile(files_, mapper_, FileLoadStream::fileUrlOf(url).c_str(), path, &outside));
    if (f) file_ = std::make_unique<PlatformFileReader>(std::move(f));
  }
  if (!file_) {
    // A runtime URL whose links lead out of its folder is refused as the
    // loader refuses one that climbs out by its text.
    if (outside) loader.reportRefusedUrl(url);
    return fail(loader, outside ? "refused: its links lead out of its folder" : "the file cannot be opened");
  }
  loader.notifyOpened();
  if (loader.closed()) return false;
  int64_t size = 0;
  if (!file_->size(&size)) return fail(loader, "the file's size cannot be read");
  if (size != 0) {
    loader.onResponse(size, 0);
    if (loader.closed()) return false;
  }
  // A synchronous request (the provider's own setting or the request's)
  // is read whole inside start.
  const bool synchronous = synchronous_ || loader.request().flags().synchronous;
  if (size > int64_t(kChunkBytes) && !synchronous) {
    // The token is taken here, before the thread exists: virtual time
    // cannot move between the start and the thread's first block.
    auto token = std::make_shared<standin::host::BusyToken>(standin::host::hostClock().busy());
    setFinished(false);
    if (readingThreads_) {
      onKeptThread_ = true;
      readingThreads_->run([this, token] {
        read();
        token->release();  // after the last posted message
        // Under the lock the destructor waits on: its wait ends only after
        // this thread has let the lock go, its last touch of the provider.
        std::lock_guard<std::mutex> lock(directMutex_);
        keptReadEnded_ = true;
        placeChanged_.notify_all();
      });
      return true;
    }
    thread_ = std::thread([this, token] {
      read();
      token->release();  // after the last posted message
    });
    return true;
  }
  BlockPool::Block block = BlockPool::newBlock(kChunkBytes);
  for (;;) {
    size_t n = 0;
    if (!file_->read(block.get(), kChunkBytes, &n)) {
      errorCode_ = kReadError;
      return fail(loader, "a read of the file failed");
    }
    loader.onData(block.get(), n);
    if (loader.closed()) {
      file_.reset();
      return false;
    }
    if (n == 0) break;
  }
  file_.reset();
  loader.onComplete();
  return true;
}

void CocoaURLStreamProvider::read() {
  std::shared_ptr<std::atomic<bool>> cancelled = cancelled_;
  bool ok = true;
  uint64_t position = 0;  // bytes read so far
  // Chunks read into the consumer's place are posted in runs: each is still
  // one data message, in order, but a run finds the player's queue empty
  // once, so the player is woken once a run instead of once a chunk (each
  // wake was two switches of a shared core, or a wake across cores, beside
  // a few microseconds of reading). A run is posted when it holds
  // kRunChunks chunks, kRunWaitUs after its first chunk was read, before a
  // read that would wait (a file not in the system's cache, a reader that
  // cannot tell: their chunks arrive as they come), before a chunk read
  // into a block, and at the end with the last message.
  struct Run {
    NetworkASyncMessageImpl* first = nullptr;
    NetworkASyncMessageImpl* last = nullptr;
    int chunks = 0;
    std::chrono::steady_clock::time_point began{};
    void add(NetworkASyncMessageImpl* m) {
      m->nextMessage = nullptr;
      if (last)
        last->nextMessage = m;
      else {
        first = m;
        began = std::chrono::steady_clock::now();
      }
      last = m;
      ++chunks;
    }
    void post(AsyncMessageTarget& to) {
      if (first) to.postMessages(first, last);
      first = last = nullptr;
      chunks = 0;
    }
  } run;
  for (;;) {
    if (run.first && std::chrono::steady_clock::now() - run.began >= std::chrono::microseconds(kRunWaitUs))
      run.post(*this);
    if (cancelled->load()) break;
    // Once the consumer has named the place of the bytes from stream
    // position `from` on, chunks that fall inside it are read there. The
    // chunks read before are still queued, in blocks, for the bytes before
    // this one, so the consumer copies those into the place's start while
    // this thread writes only beyond them.
    uint8_t* direct = nullptr;
    size_t capacity = kChunkBytes;
    {
      std::unique_lock<std::mutex> lock(directMutex_);
      // While the player handles the first chunk (a movie takes its header
      // there, clears its image and may name it as the place of the rest),
      // the next chunks wait for its answer instead of filling blocks that
      // the player would copy again. The player's run does not wait for
      // this thread, and a player that is not delivering (the virtual
      // clock waits for this thread's busy token) never starts it.
      placeChanged_.wait(lock, [&] { return firstChunk_ != FirstChunk::kRunning || cancelled->load(); });
      // Right after the first chunk, the thread gives the player a moment to
      // run it before reading on: read ahead at once (the thread keeps the
      // core it shares with a woken player), every chunk of a short file
      // went into a block that the player then copied, where the place the
      // first run names takes them as they are read. Bounded: a player that
      // does not deliver while this thread holds the clock's busy token
      // (the virtual clock's driver) sees the thread read on after it.
      if (position != 0 && position == firstChunkEnd_ && firstChunk_ == FirstChunk::kWaiting) {
        placeChanged_.wait_for(lock, std::chrono::milliseconds(kFirstRunWaitMs),
                               [&] { return firstChunk_ != FirstChunk::kWaiting || cancelled->load(); });
        placeChanged_.wait(lock, [&] { return firstChunk_ != FirstChunk::kRunning || cancelled->load(); });
        if (cancelled->load()) break;
      }
      if (cancelled->load()) break;
      if (direct_.at && position >= direct_.from && position - direct_.from < direct_.room) {
        direct = direct_.at + (position - direct_.from);
        capacity = std::min<uint64_t>(kChunkBytes, direct_.room - (position - direct_.from));
      }
    }
    size_t n = 0;
    if (direct) {
      // While a run is held, the next chunk is read only if that need not
      // wait; otherwise (and after a part) the run goes first, so no chunk
      // already read waits on the device or on a stalled reader.
      bool ready = false;
      if (run.first && !file_->readIfReady(direct, capacity, &n, &ready)) {
        ok = false;
        break;
      }
      if (!ready || (n > 0 && n < capacity)) {
        run.post(*this);
        size_t more = 0;
        if (!file_->read(direct + n, capacity - n, &more)) {
          ok = false;
          break;
        }
        n += more;
      }
      if (n == 0) break;
      position += n;
      run.add(new Data(direct, n));
      if (run.chunks == kRunChunks) run.post(*this);
      continue;
    }
    run.post(*this);
    BlockPool::Block block = blocks_->take();
    if (!file_->read(block.get(), kChunkBytes, &n)) {
      ok = false;
      break;
    }
    if (n == 0) break;
    auto* data = new Data(blocks_, std::move(block), n);
    data->first = position == 0;
    position += n;
    if (data->first) firstChunkEnd_ = position;
    postMessage(data);
  }
  if (!cancelled->load()) {
    // This thread writes nothing more into the consumer's place, so the
    // last message lets it go: the place (a movie's image) then lives only
    // as long as its owner, not until the provider is swept.
    if (ok) {
      run.add(event([](CocoaURLStreamProvider& self, UrlLoader& l) {
        self.directKeep_.reset();
        if (!l.closed()) l.onComplete();
      }));
    } else {
      run.add(event([](CocoaURLStreamProvider& self, UrlLoader& l) {
        self.directKeep_.reset();
        self.errorCode_ = kReadError;
        if (!l.closed()) l.onError("a read of the file failed");
      }));
    }
  }
  run.post(*this);
  file_.reset();
  setFinished(true);  // the last touch of the provider
}

std::unique_ptr<LoadStream> LocalStreamFactory::openStream(const ParsedUrl& url) {
  if (url.kind == kUrlHttp && network_) {
    const char* text = url.url.text();
    // http and https only (the loader's own URL checks ran before).
    if (!text || (strncasecmp(text, "http://", 7) != 0 && strncasecmp(text, "https://", 8) != 0)) return nullptr;
    auto* stream = new NetworkLoadStream(owner_, collector_, networkOptions_);
    ++networkMade_;
    return std::make_unique<LinkedStreamHandle<NetworkLoadStream>>(stream->link());
  }
  if (url.kind != kUrlFile && url.kind != kUrlApp && url.kind != kUrlAppStorage) return nullptr;
  auto* provider = new CocoaURLStreamProvider(owner_, collector_, files_, mapper_);
  provider->setReadingThreads(readingThreads_);
  ++made_;
  return std::make_unique<LinkedStreamHandle<CocoaURLStreamProvider>>(provider->link());
}

}  // namespace tq
