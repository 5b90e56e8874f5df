/*
 * Turns a local file into loader callbacks, with the player's thread and one reading thread
 * sharing a Flow record. In start the URL, opened and response calls are made directly, while data
 * and a normal end travel through the message queue for small and large files alike. The reading
 * thread never calls the loader; it only posts messages. Each queued block shares ownership of the
 * Flow, so a block deleted after the stream can still give its bytes back.
 */
#include "netbase/loader/threaded_file_stream.h"

#include "netbase/loader/folder_mapper.h"

#include <chrono>
#include <string>

#include "platform/files/file_system.h"
#include "platform/files/platform_file.h"
#include "platform/text/path_string.h"

namespace tq {

template <typename Fn>
struct ThreadedFileLoadStream::Event final : NetworkASyncMessageImpl {
  explicit Event(Fn f) : fn(std::move(f)) {}
  void run(AsyncMessageTarget* target) override {
    // The loader is looked up on delivery, not on posting, because it may have gone in between;
    // the message then does nothing.
    if (UrlLoader* l = static_cast<ThreadedFileLoadStream*>(target)->adapter_.loader()) fn(*l);
  }
  Fn fn;
};

// A block read on the thread; run or dropped, it leaves the queue.
struct ThreadedFileLoadStream::Block final : NetworkASyncMessageImpl {
  Block(std::shared_ptr<Flow> f, std::string b) : flow(std::move(f)), bytes(std::move(b)) {}
  // The bytes are given back on deletion and not in run, so a dropped message also makes room for
  // the reader. The size must still be the one read() added.
  ~Block() override {
    std::lock_guard<std::mutex> lock(flow->lock);
    flow->queued -= bytes.size();
    flow->cv.notify_all();
  }
  void run(AsyncMessageTarget* target) override {
    if (UrlLoader* l = static_cast<ThreadedFileLoadStream*>(target)->adapter_.loader())
      l->onData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::shared_ptr<Flow> flow;
  std::string bytes;
};

template <typename Fn>
void ThreadedFileLoadStream::post(Fn fn) {
  postMessage(new Event<Fn>(std::move(fn)));
}

// The limit is raised to at least one block, so 0 becomes 64 KB.
ThreadedFileLoadStream::ThreadedFileLoadStream(MessageTargetOwner* owner, Collector* collector, FileSystem* files,
                                               RuntimeUrlMapper* mapper, size_t maxQueuedBytes)
    : AsyncMessageTarget(owner),
      files_(files),
      mapper_(mapper),
      maxQueued_(maxQueuedBytes < kBlockSize ? kBlockSize : maxQueuedBytes),
      adapter_(collector),
      flow_(std::make_shared<Flow>()) {}

ThreadedFileLoadStream::~ThreadedFileLoadStream() {
  stopWork();
  if (thread_.joinable()) thread_.join();
}

void ThreadedFileLoadStream::stopWork() {
  flow_->stopped.store(true);
  flow_->cv.notify_all();
}

// Closing the target comes first, so blocks already queued are dropped. The thread is not joined
// here, which keeps a closing loader from waiting on a disk read; the destructor joins it.
void ThreadedFileLoadStream::stop() {
  close();
  stopWork();
}

bool ThreadedFileLoadStream::start(UrlLoader& loader) {
  adapter_.attach(&loader);
  // The loader checks the URL first; it fails the load itself on refusal.
  // (Its check replaces the request's current URL: read it again after.)
  if (!loader.onUrl(loader.request().currentUrl().url.text()) || loader.closed()) return false;
  const char* url = loader.request().currentUrl().url.text();
  GlintString path;
  int64_t length = 0;
  bool outside = false;
  if (FileLoadStream::localPathFor(mapper_, url, path)) file_.reset(openLocalFile(files_, mapper_, FileLoadStream::fileUrlOf(url).c_str(), path.text(), &outside));
  if (!file_ || !file_->getLength(&length)) {
    file_.reset();
    if (outside) loader.reportRefusedUrl(url);  // its links leave the folder
    loader.onError();
    return false;
  }
  loader.notifyOpened();
  // Either callback can close the load, for example when a data load gets no consumer, and then
  // nothing may be read.
  if (loader.closed()) return false;
  loader.onResponse(length, 0);
  if (loader.closed()) return false;
  if (length <= int64_t(kBlockSize)) {
    // One block: read now, delivered through the queue like the rest.
    std::string block(kBlockSize, '\0');
    size_t count = 0;
    bool ok = file_->read(block.data(), block.size(), &count);
    file_.reset();
    if (!ok) {
      post([](UrlLoader& l) { l.onError(); });
      return true;
    }
    block.resize(count);
    if (count) {
      std::string bytes = std::move(block);
      post([bytes](UrlLoader& l) { l.onData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); });
    }
    post([](UrlLoader& l) { l.onComplete(); });
    return true;
  }
  // Both flags are set before the thread exists; set afterwards, they could overwrite the end a
  // quick thread had already marked.
  reading_.store(true);
  setFinished(false);
  thread_ = std::thread([this] { read(); });
  return true;
}

void ThreadedFileLoadStream::read() {
  bool ok = true;
  for (;;) {
    std::string block(kBlockSize, '\0');
    size_t count = 0;
    if (flow_->stopped.load()) break;
    if (!file_->read(block.data(), block.size(), &count)) {
      ok = false;
      break;
    }
    if (count == 0) break;
    block.resize(count);
    {
      std::unique_lock<std::mutex> lock(flow_->lock);
      // With a limit of 128 KB and two full blocks queued, a third would make 192 KB, so it waits
      // for one to be deleted.
      while (flow_->queued > 0 && flow_->queued + count > maxQueued_ && !flow_->stopped.load())
        flow_->cv.wait_for(lock, std::chrono::milliseconds(50));
      if (flow_->stopped.load()) break;
      // Counted before posting, since the player may delete the block at once and the unsigned
      // count would wrap below zero.
      flow_->queued += count;
      if (flow_->queued > flow_->peak.load()) flow_->peak.store(flow_->queued);
    }
    postMessage(new Block(flow_, std::move(block)));
  }
  file_.reset();
  if (!flow_->stopped.load()) {
    if (ok)
      post([](UrlLoader& l) { l.onComplete(); });
    else
      post([](UrlLoader& l) { l.onError(); });
  }
  reading_.store(false);
  setFinished(true);  // the last touch of the stream
}

// Zero or negative time means no waiting. The thread may still run on return.
void ThreadedFileLoadStream::waitForWork(int32_t remainingMs, int32_t) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(remainingMs > 0 ? remainingMs : 0);
  while (reading_.load() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace tq
