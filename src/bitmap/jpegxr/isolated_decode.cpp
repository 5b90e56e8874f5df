/*
 * Runs a decode in a child process, so a crash or hang there ends as an error code here.
 * decodeIsolated checks the request, puts the input in a sealed memfd and shares a second memfd
 * with room for two macroblock rows. It then takes a child from the pool or has the spawner thread
 * start one, and copies out each row the child reports, acknowledging it before waiting for the
 * next. A child that ends its decode properly goes back to the pool until its quota is used up;
 * otherwise it is killed.
 */
#include "bitmap/jpegxr/isolated_decode.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/jpegxr/isolated_protocol.h"
#include "bitmap/jpegxr/pixel_formats.h"

namespace tq::jxr {
namespace {

// A plain handle: copying it does not duplicate the process or socket. One copy at a time counts
// as the owner, and handing it on or ending it resets the old one.
struct Child {
  pid_t pid = 0;
  int fd = -1;
  uint64_t pixels = 0;  // decoded over its life
  uint32_t decodes = 0;
};

// A child serves this many pixels, then is retired, far below its CPU limit;
// and this many decodes (the library loses ~40 KB on each decode of an
// interleaved alpha plane: 40 MB at most, far below its address space).
constexpr uint64_t kRetireAfterPixels = uint64_t(1) << 31;
constexpr uint32_t kRetireAfterDecodes = 1024;
// Limits only the children kept waiting, not how many may decode at once.
constexpr size_t kMaxIdle = 4;

// One-shot and shared by the process: the next decode on any thread takes the flag and clears it.
std::atomic<bool> hangNext{false}, misreportNext{false};
std::atomic<int64_t> timeoutOverrideMs{0};
// Per thread, so a deliver callback can ask which child is serving its own decode.
thread_local pid_t servingChild = 0;

// Waiting after the kill reaps the process, which would otherwise stay as a zombie. The reset
// makes a second call harmless.
void endChild(Child& c) {
  if (c.fd >= 0) close(c.fd);
  if (c.pid > 0) {
    kill(c.pid, SIGKILL);
    while (waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  c = Child();
}

std::string decoderPath() {
  // The first match wins: a non-empty environment variable, then an executable beside this
  // program, then the build path if one is compiled in.
  if (const char* p = std::getenv("TQ_JXR_DECODER"); p && *p) return p;
  char self[4096];
  // readlink adds no terminator, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n > 0) {
    std::string s(self, size_t(n));
    std::string beside = s.substr(0, s.rfind('/') + 1) + "tq-jxr-decoder";
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
#ifdef TQ_JXR_DECODER_BUILD_PATH
  return TQ_JXR_DECODER_BUILD_PATH;
#else
  return std::string();
#endif
}

// Children are started from one long-lived thread: the parent-death signal
// follows the thread that forked, and a decoding thread may end any time.
class Spawner {
 public:
  Child spawn() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_) {
      std::thread([this] { run(); }).detach();
      started_ = true;
    }
    // Each request takes a number and waits until that many have been answered. Children are
    // interchangeable, so whoever wakes takes the front one. Failed starts are queued too, as a
    // Child with pid 0, so no waiter is left hanging.
    uint64_t ticket = ++asked_;
    wake_.notify_all();
    done_.wait(lock, [&] { return answered_ >= ticket; });
    Child c = results_.front();
    results_.pop_front();
    return c;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return asked_ > answered_; });
      // Unlocked during the fork so that other threads can queue their requests meanwhile.
      lock.unlock();
      Child c = start();
      lock.lock();
      results_.push_back(c);
      ++answered_;
      done_.notify_all();
    }
  }

  static Child start() {
    Child c;
    std::string path = decoderPath();
    if (path.empty() || access(path.c_str(), X_OK) != 0) return c;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return c;
    // All strings are built before fork, since allocating in the child of a threaded process could
    // deadlock.
    std::string parent = std::to_string(getpid());
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(parent.c_str()), nullptr};
    // An empty environment: the child inherits none of this process's variables.
    char* envp[] = {nullptr};
#if defined(TQ_JXR_SANITIZED)
    bool keepStderr = true;  // the sanitizer reports the child's faults there
#else
    bool keepStderr = false;
#endif
    pid_t pid = fork();
    if (pid == 0) {
      // Only async-signal-safe calls until exec.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // dup2 onto itself would keep close-on-exec.
      if (sv[1] == wire::kChildSocketFd ? fcntl(sv[1], F_SETFD, 0) != 0 : dup2(sv[1], wire::kChildSocketFd) < 0)
        _exit(127);
      if (keepStderr) {
        for (int fd = 0; fd < 2; ++fd) close(fd);
      } else {
        for (int fd = 0; fd < 3; ++fd) close(fd);
      }
      // Closes every descriptor above the socket, including ones other threads opened without
      // close-on-exec.
      syscall(SYS_close_range, wire::kChildSocketFd + 1, ~0u, 0);
      execve(argv[0], argv, envp);
      _exit(127);
    }
    // With this copy closed, the child's death shows up as a hang-up on sv[0]. That is also how a
    // failed exec is noticed, as fork itself has succeeded by then.
    close(sv[1]);
    if (pid < 0) {
      close(sv[0]);
      return c;
    }
    c.pid = pid;
    c.fd = sv[0];
    return c;
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Child> results_;
  uint64_t asked_ = 0, answered_ = 0;
  bool started_ = false;
};

// Never destroyed: the spawner thread outlives static destruction.
Spawner& spawner() {
  static Spawner* s = new Spawner;
  return *s;
}

// Holds waiting children only. A busy one belongs to the decodeIsolated call that took it.
struct Pool {
  std::mutex mutex;
  std::vector<Child> idle;
};

Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

// A waiting child has nothing to say; readable or hung up means it is gone.
bool quiet(const Child& c) {
  // A zero timeout makes this a glance. poll reports a hang-up even though only POLLIN is asked
  // for, and a poll error counts as not quiet too.
  pollfd p = {c.fd, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

Child acquire() {
  {
    std::lock_guard<std::mutex> lock(pool().mutex);
    while (!pool().idle.empty()) {
      Child c = pool().idle.back();
      pool().idle.pop_back();
      if (quiet(c)) return c;
      endChild(c);
    }
  }
  // Outside the pool lock, so a slow start does not block threads that return or take children.
  return spawner().spawn();
}

void release(Child& c) {
  // Quotas are checked between decodes, so one large decode may run past the pixel limit before
  // the child is retired.
  if (c.pixels < kRetireAfterPixels && c.decodes < kRetireAfterDecodes) {
    std::lock_guard<std::mutex> lock(pool().mutex);
    if (pool().idle.size() < kMaxIdle) {
      pool().idle.push_back(c);
      c = Child();
      return;
    }
  }
  endChild(c);
}

int64_t nowMs() {
  // The monotonic clock keeps deadlines unaffected by changes to the system time.
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Reads a whole report before the deadline.
bool readReport(int fd, wire::Report* r, int64_t deadline) {
  auto* p = reinterpret_cast<uint8_t*>(r);
  // A stream socket may deliver a report in pieces, so they are gathered until the struct is full.
  // The deadline covers all the pieces together.
  size_t got = 0;
  while (got < sizeof(*r)) {
    int64_t left = deadline - nowMs();
    if (left <= 0) return false;
    pollfd pf = {fd, POLLIN, 0};
    // Capped so the wait fits poll's int. A child silent for the whole capped wait is given up on
    // like one past its deadline.
    int n = poll(&pf, 1, int(left > 1000000 ? 1000000 : left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    ssize_t k = recv(fd, p + got, sizeof(*r) - got, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    got += size_t(k);
  }
  return true;
}

bool sendRequest(int fd, const wire::Request& q, int inputFd, int outputFd) {
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  iovec io = {const_cast<wire::Request*>(&q), sizeof(q)};
  msghdr m = {};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof(control);
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  // SCM_RIGHTS hands the child its own duplicates of both descriptors, input first, so this side
  // can close its copies independently.
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(2 * sizeof(int));
  int fds[2] = {inputFd, outputFd};
  std::memcpy(CMSG_DATA(c), fds, sizeof(fds));
  ssize_t w;
  // MSG_NOSIGNAL turns a dead child into an error return; without it SIGPIPE could end this
  // process.
  do w = sendmsg(fd, &m, MSG_NOSIGNAL);
  while (w < 0 && errno == EINTR);
  return w == ssize_t(sizeof(q));
}

// Closes on every return path. It must not be copied, or both copies would close the same number.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

struct Mapping {
  void* p = MAP_FAILED;
  size_t n = 0;
  ~Mapping() {
    if (p != MAP_FAILED) munmap(p, n);
  }
};

// The bytes to decode in a memfd the child can neither change nor resize.
bool makeInput(const LibraryDecodeRequest& q, Fd* in) {
  // Without MFD_ALLOW_SEALING the F_ADD_SEALS call at the end would be refused.
  in->fd = int(syscall(SYS_memfd_create, "tq-jxr-input", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (in->fd < 0) return false;
  const uint8_t* parts[2] = {q.image, q.alpha};
  size_t lengths[2] = {q.imageLength, q.alpha ? q.alphaLength : 0};
  // Alpha follows the image with no gap; the two lengths in the request tell where one ends.
  for (int i = 0; i < 2; ++i) {
    size_t done = 0;
    while (done < lengths[i]) {
      ssize_t w = write(in->fd, parts[i] + done, lengths[i] - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += size_t(w);
    }
  }
  // Sealed only after the last write, as F_SEAL_WRITE blocks this process as well. F_SEAL_SEAL
  // then fixes the set of seals.
  return fcntl(in->fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
}

}  // namespace

void IsolationTesting::hangNextDecode() { hangNext = true; }
void IsolationTesting::misreportNextDecode() { misreportNext = true; }
// Unlike the one-shot flags this stays in force; 0 or less returns to the computed budget.
void IsolationTesting::setTimeoutMs(int64_t ms) { timeoutOverrideMs = ms; }
pid_t IsolationTesting::currentChild() { return servingChild; }
int IsolationTesting::idleChildren() {
  std::lock_guard<std::mutex> lock(pool().mutex);
  return int(pool().idle.size());
}

int32_t decodeIsolated(const LibraryDecodeRequest& q) {
  // An empty range, endRow equal to firstRow, is allowed and expects no row reports.
  if (q.pixelFormat < 0 || q.pixelFormat >= kJpegXrPixelFormatCount || q.paddedWidth % 16 || q.endRow < q.firstRow)
    return -5;
  const JpegXrPixelFormat& format = kJpegXrPixelFormats[q.pixelFormat];
  uint32_t channels = format.colorFormat == 8 ? 4 : format.samples;
  if (channels < 1 || channels > 16) return -5;
  uint32_t columns = q.paddedWidth / 16;
  size_t mbValues = size_t(256) * channels;
  // One macroblock row of 32-bit values. Width 32 with 3 channels gives 32 * 16 * 3 * 4 = 6144
  // bytes, the same as 2 columns of 768 values.
  uint64_t slotBytes = uint64_t(q.paddedWidth) * 16 * channels * 4;

  Fd in, out;
  if (!makeInput(q, &in)) return -6;
  out.fd = int(syscall(SYS_memfd_create, "tq-jxr-output", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  // The child has to write here, so there is no write seal. The size seals matter to this side: if
  // the file could shrink, reading the mapping could raise SIGBUS.
  if (out.fd < 0 || ftruncate(out.fd, off_t(2 * slotBytes)) != 0 ||
      fcntl(out.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
    return -6;
  Mapping slots;
  slots.n = size_t(2 * slotBytes);
  slots.p = mmap(nullptr, slots.n, PROT_READ, MAP_SHARED, out.fd, 0);
  if (slots.p == MAP_FAILED) return -6;
  // The child may write a slot at any time: each macroblock is copied out
  // before the caller sees it.
  std::vector<int32_t> mb(mbValues);

  wire::Request r;
  r.flags = (hangNext.exchange(false) ? wire::kHangForTesting : 0) |
            (misreportNext.exchange(false) ? wire::kMisreportForTesting : 0);
  r.inputBytes = q.imageLength + (q.alpha ? q.alphaLength : 0);
  r.imageLength = q.imageLength;
  r.alphaLength = q.alpha ? q.alphaLength : 0;
  r.pixelFormat = q.pixelFormat;
  r.width = q.width;
  r.height = q.height;
  r.marginTop = q.marginTop;
  r.marginLeft = q.marginLeft;
  r.paddedWidth = q.paddedWidth;
  r.paddedHeight = q.paddedHeight;
  r.firstRow = q.firstRow;
  r.endRow = q.endRow;
  r.planar = q.planar;
  r.channels = channels;
  r.slotBytes = slotBytes;

  // Taken after the other resources are ready, so no early return above has a child to give back.
  Child child = acquire();
  if (child.pid <= 0) return -5;
  servingChild = child.pid;
  uint64_t pixels = uint64_t(q.endRow - q.firstRow) * 16 * q.paddedWidth;
  // 5 s, and 2 microseconds a pixel (several times a slow machine's).
  int64_t budget = timeoutOverrideMs > 0 ? timeoutOverrideMs.load() : 5000 + int64_t(pixels / 500);
  // 10,000,000 pixels allow 20 s + 5 s. The time spent in deliver counts too, since one deadline
  // covers the whole decode.
  int64_t deadline = nowMs() + budget;
  // Stays -4 for a timeout, a hang-up, a failed send or an unexpected report.
  int32_t result = -4;
  bool healthy = false;
  if (sendRequest(child.fd, r, in.fd, out.fd)) {
    uint32_t expected = q.firstRow;
    wire::Report report;
    while (readReport(child.fd, &report, deadline)) {
      // Rows must arrive in order without gaps or repeats, which also keeps the slot index and the
      // rows passed to deliver within the request.
      if (report.kind == wire::kRow && uint32_t(report.value) == expected && expected < q.endRow) {
        // Rows alternate between the slots: from firstRow 5, row 5 uses slot 0, row 6 slot 1 and
        // row 7 slot 0 again.
        const auto* slot = static_cast<const uint8_t*>(slots.p) + ((expected - q.firstRow) & 1) * slotBytes;
        for (uint32_t c = 0; c < columns; ++c) {
          std::memcpy(mb.data(), slot + c * mbValues * sizeof(int32_t), mbValues * sizeof(int32_t));
          // mb is reused for the next column, so deliver has to take what it needs before it
          // returns.
          q.deliver(q.context, c, expected, mb.data());
        }
        ++expected;
        // Sent only once the whole row has been copied out of its slot.
        uint8_t ack = 1;
        if (send(child.fd, &ack, 1, MSG_NOSIGNAL) != 1) break;
        continue;
      }
      if (report.kind == wire::kDone) {
        int32_t code = report.value;
        // Success needs both code 0 and all rows delivered. Code 0 with rows missing, or an
        // unknown code, leaves -4 and costs the child its life; the three known errors leave it
        // reusable.
        if (code == 0 && expected == q.endRow) {
          result = 0;
          healthy = true;
        } else if (code == -4 || code == -5 || code == -6) {
          result = code;
          healthy = true;
        }
      }
      break;
    }
  }
  servingChild = 0;
  // The full requested area is charged even if the decode stopped early. The counters travel with
  // the handle through the pool.
  child.pixels += pixels;
  ++child.decodes;
  if (healthy) {
    release(child);
  } else {
    endChild(child);
  }
  return result;
}

}  // namespace tq::jxr
