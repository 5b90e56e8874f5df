// tq-jxr-decoder: the JPEG XR library's decoder in a process of its own.
// The library reads out of bounds on some hostile streams that pass every
// header check the codec can make; here such a stream can only end this
// process, which the codec sees as a failed decode.
//
// Started by the codec (isolated_decode.cpp) with the socket as descriptor
// 3 and nothing else open; argv[1] is the parent's pid. It limits itself
// (address space, CPU, no files, no new privileges), installs a seccomp
// filter that leaves reading and writing the socket, receiving descriptors,
// mapping memory (never executable) and exiting, then serves requests until
// the socket closes. Output goes only into the parent's memfd.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bitmap/jpegxr/isolated_protocol.h"
#include "bitmap/jpegxr/library_bridge.h"

namespace {

using namespace tq::jxr;

constexpr int kSock = wire::kChildSocketFd;

bool writeAll(const void* data, size_t n) {
  auto* p = static_cast<const uint8_t*>(data);
  while (n) {
    ssize_t w = send(kSock, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

bool readAll(void* data, size_t n) {
  auto* p = static_cast<uint8_t*>(data);
  while (n) {
    ssize_t r = read(kSock, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

[[noreturn]] void quit() { _exit(0); }

void limit(int resource, rlim_t value) {
  rlimit l = {value, value};
  setrlimit(resource, &l);
}

#define TQ_ALLOW(nr) BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (nr), 0, 1), BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)

bool installFilter() {
  // mmap and mprotect are allowed without PROT_EXEC only.
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mmap, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mprotect, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, PROT_EXEC, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      TQ_ALLOW(__NR_read),
      TQ_ALLOW(__NR_write),
      TQ_ALLOW(__NR_sendto),
      TQ_ALLOW(__NR_recvmsg),
      TQ_ALLOW(__NR_munmap),
      TQ_ALLOW(__NR_mremap),
      TQ_ALLOW(__NR_madvise),
      TQ_ALLOW(__NR_brk),
      TQ_ALLOW(__NR_close),
      TQ_ALLOW(__NR_fstat),
      TQ_ALLOW(__NR_newfstatat),
      TQ_ALLOW(__NR_futex),
      TQ_ALLOW(__NR_rt_sigreturn),
      TQ_ALLOW(__NR_rt_sigprocmask),
      TQ_ALLOW(__NR_getpid),
      TQ_ALLOW(__NR_gettid),
      TQ_ALLOW(__NR_tgkill),
      TQ_ALLOW(__NR_clock_gettime),
      TQ_ALLOW(__NR_exit),
      TQ_ALLOW(__NR_exit_group),
#if defined(TQ_JXR_SANITIZED)
      // The sanitizer's runtime, reporting a fault.
      TQ_ALLOW(__NR_sched_yield),
      TQ_ALLOW(__NR_getrlimit),
      TQ_ALLOW(__NR_prlimit64),
      TQ_ALLOW(__NR_sigaltstack),
      TQ_ALLOW(__NR_rt_sigaction),
      TQ_ALLOW(__NR_readlink),
      TQ_ALLOW(__NR_openat),
      TQ_ALLOW(__NR_prctl),
      TQ_ALLOW(__NR_getppid),
      TQ_ALLOW(__NR_kill),
#endif
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
  };
  sock_fprog prog = {static_cast<unsigned short>(sizeof(program) / sizeof(program[0])), program};
  return syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
}

struct Job {
  const wire::Request* q = nullptr;
  uint8_t* slots = nullptr;
  uint32_t sent = 0, acked = 0;
  bool broken = false;
};

bool awaitAcks(Job& job, uint32_t upTo) {
  while (job.acked < upTo) {
    uint8_t ack;
    if (!readAll(&ack, 1)) return false;
    ++job.acked;
  }
  return true;
}

void deliver(void* context, uint32_t column, uint32_t row, int32_t* buffer) {
  auto& job = *static_cast<Job*>(context);
  if (job.broken) return;
  const wire::Request& q = *job.q;
  uint32_t k = row - q.firstRow;
  // The slot of row k was last used by row k - 2.
  if (column == 0 && k >= 2 && !awaitAcks(job, k - 1)) quit();
  size_t mbBytes = size_t(256) * q.channels * sizeof(int32_t);
  std::memcpy(job.slots + (k & 1) * q.slotBytes + size_t(column) * mbBytes, buffer, mbBytes);
  if (column + 1 == q.paddedWidth / 16) {
    wire::Report r{wire::kRow, int32_t(row + (q.flags & wire::kMisreportForTesting ? 1 : 0))};
    if (!writeAll(&r, sizeof(r))) quit();
    ++job.sent;
  }
}

bool receive(wire::Request* q, int* inputFd, int* outputFd) {
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
  iovec io = {q, sizeof(*q)};
  msghdr m = {};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof(control);
  ssize_t r;
  do r = recvmsg(kSock, &m, MSG_CMSG_CLOEXEC);
  while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  if (!c || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(2 * sizeof(int))) return false;
  int fds[2];
  std::memcpy(fds, CMSG_DATA(c), sizeof(fds));
  *inputFd = fds[0];
  *outputFd = fds[1];
  // The rest of a request split by the stream.
  if (size_t(r) < sizeof(*q) && !readAll(reinterpret_cast<uint8_t*>(q) + r, sizeof(*q) - size_t(r))) return false;
  return q->magic == wire::kMagic;
}

int32_t serve(const wire::Request& q, int inputFd, int outputFd) {
  if (q.imageLength > q.inputBytes || q.alphaLength > q.inputBytes - q.imageLength || q.channels < 1 ||
      q.channels > 16 || q.paddedWidth % 16 || q.slotBytes != uint64_t(q.paddedWidth) * 16 * q.channels * 4 ||
      q.endRow < q.firstRow || q.endRow > q.paddedHeight / 16)
    return -5;
  void* input = mmap(nullptr, q.inputBytes ? q.inputBytes : 1, PROT_READ, MAP_PRIVATE, inputFd, 0);
  void* output = mmap(nullptr, 2 * q.slotBytes, PROT_READ | PROT_WRITE, MAP_SHARED, outputFd, 0);
  if (input == MAP_FAILED || output == MAP_FAILED) return -6;
  Job job;
  job.q = &q;
  job.slots = static_cast<uint8_t*>(output);
  LibraryDecodeRequest d;
  d.image = static_cast<const uint8_t*>(input);
  d.imageLength = q.imageLength;
  d.alpha = q.alphaLength ? d.image + q.imageLength : nullptr;
  d.alphaLength = q.alphaLength;
  d.pixelFormat = q.pixelFormat;
  d.width = q.width;
  d.height = q.height;
  d.marginTop = q.marginTop;
  d.marginLeft = q.marginLeft;
  d.paddedWidth = q.paddedWidth;
  d.paddedHeight = q.paddedHeight;
  d.firstRow = q.firstRow;
  d.endRow = q.endRow;
  d.planar = q.planar != 0;
  d.deliver = deliver;
  d.context = &job;
  int32_t code = decodeWithLibrary(d);
  // Every row reported is delivered before the answer.
  if (!awaitAcks(job, job.sent)) quit();
  munmap(input, q.inputBytes ? q.inputBytes : 1);
  munmap(output, 2 * q.slotBytes);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Only a child of the codec: its parent's death ends it, and a parent
  // that died before the signal was set is noticed here.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc < 2 || getppid() != pid_t(std::strtol(argv[1], nullptr, 10))) return 1;
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#if !defined(TQ_JXR_SANITIZED)
  // A sanitizer's shadow memory is terabytes of address space.
  limit(RLIMIT_AS, rlim_t(3) << 30);
#endif
  limit(RLIMIT_CPU, 600);  // the parent retires a child long before this
  limit(RLIMIT_FSIZE, 0);
  limit(RLIMIT_CORE, 0);
  limit(RLIMIT_NOFILE, 16);
  if (!installFilter()) return 1;
  for (;;) {
    wire::Request q;
    int inputFd = -1, outputFd = -1;
    if (!receive(&q, &inputFd, &outputFd)) quit();
    if (q.flags & wire::kHangForTesting)
      for (;;) asm volatile("");
    int32_t code = serve(q, inputFd, outputFd);
    close(inputFd);
    close(outputFd);
    wire::Report done{wire::kDone, code};
    if (!writeAll(&done, sizeof(done))) quit();
  }
}
