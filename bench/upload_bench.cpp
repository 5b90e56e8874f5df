// A 100 MB file uploaded as a multipart form to a loopback sink, by the
// upload's transport (HttpClientStream in its asynchronous mode, the file
// read while it is sent in blocks of 32 KiB, as a file reference's upload
// does) beside `curl -s -F`, alternated. The sink runs in a child process
// of its own (it reads the body and answers 200), so neither side's CPU
// holds the other's. Ours: process CPU and wall time from the start of the
// request to its end; curl: its user + system CPU (wait4) and its wall
// time. Counters: the ratios' median, min and max, CPU and wall, and each
// side's median CPU.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ios/url_stream/http_client_stream.h"

namespace upload_bench {

double processCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

double wallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The sink: one request a connection; an Expect: 100-continue is answered
// first; the body is read to its Content-Length and dropped.
void serveForever(int listener) {
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::string head;
    char buf[65536];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, size_t(n));
    }
    const size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) {
      close(fd);
      continue;
    }
    std::string lower = head.substr(0, end);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    size_t length = 0;
    if (size_t at = lower.find("content-length:"); at != std::string::npos) length = std::strtoull(lower.c_str() + at + 15, nullptr, 10);
    if (lower.find("expect: 100-continue") != std::string::npos) send(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL);
    size_t got = head.size() - end - 4;
    while (got < length) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got += size_t(n);
    }
    const char* answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    send(fd, answer, strlen(answer), MSG_NOSIGNAL);
    close(fd);
  }
}

// The form around the file, read while sent.
class FormStream final : public tq::standin::cfnetwork::NSInputStream {
 public:
  FormStream(std::string head, const std::string& path, uint64_t fileSize, std::string trail)
      : head_(std::move(head)), path_(path), fileSize_(fileSize), trail_(std::move(trail)) {
    fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~FormStream() override {
    if (fd_ >= 0) close(fd_);
  }
  // As the upload's body stream: the transport's buffer filled, the file
  // read 32 KiB at a time.
  size_t read(uint8_t* buffer, size_t capacity) override {
    const uint64_t total = head_.size() + fileSize_ + trail_.size();
    size_t filled = 0;
    while (filled < capacity && at_ < total) {
      const size_t room = capacity - filled;
      size_t n = 0;
      if (at_ < head_.size()) {
        n = std::min(room, size_t(head_.size() - at_));
        std::memcpy(buffer + filled, head_.data() + at_, n);
      } else if (at_ < head_.size() + fileSize_) {
        n = size_t(std::min<uint64_t>({room, 32768, head_.size() + fileSize_ - at_}));
        ssize_t r = pread(fd_, buffer + filled, n, off_t(at_ - head_.size()));
        if (r <= 0) return kReadFailed;
        n = size_t(r);
      } else {
        const size_t from = size_t(at_ - head_.size() - fileSize_);
        n = std::min(room, trail_.size() - from);
        std::memcpy(buffer + filled, trail_.data() + from, n);
      }
      at_ += n;
      filled += n;
    }
    return filled;
  }
  bool rewind() override {
    at_ = 0;
    return true;
  }

 private:
  std::string head_, path_;
  uint64_t fileSize_;
  std::string trail_;
  int fd_ = -1;
  uint64_t at_ = 0;
};

void BM_UploadBesideCurl(benchmark::State& state) {
  namespace fst = std::filesystem;
  const fst::path root = "/tmp/tq-upload-bench-" + std::to_string(getpid());
  fst::create_directories(root);
  const std::string file = (root / "big.bin").string();
  constexpr uint64_t kSize = 100ull << 20;
  {
    std::ofstream out(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    uint32_t seed = 7;
    for (char& c : block) c = char((seed = seed * 1103515245u + 12345u) >> 24);
    for (uint64_t i = 0; i < kSize / block.size(); ++i) out.write(block.data(), std::streamsize(block.size()));
  }
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    fst::remove_all(root);
    return state.SkipWithError("no loopback socket");
  }
  const int port = ntohs(addr.sin_port);
  pid_t sink = fork();
  if (sink == 0) {
    serveForever(listener);
    _exit(0);
  }
  close(listener);
  const std::string boundary = "----------Ij5GI3ei4Ef1gL6KM7ae0GI3Ij5ae0";
  const std::string head = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"Filedata\"; filename=\"big.bin\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n";
  const std::string trail = "\r\n--" + boundary + "--\r\n";
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/up";
  std::vector<double> cpuRatios, wallRatios, mineCpus, peerCpus;
  for (auto _ : state) {
    double c0 = processCpu(), w0 = wallNow();
    int32_t status = 0;
    {
      tq::ios::HttpClientStream s;
      s.prepare("127.0.0.1", port, false);
      s.openRequest("/up", "Content-Type: multipart/form-data; boundary=" + boundary,
                    head.size() + kSize + trail.size(), "POST");
      s.setBodyStream(std::make_shared<FormStream>(head, file, kSize, trail));
      if (s.start() == 0)
        while (!s.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      status = s.statusCode();
      s.close();
    }
    const double mineCpu = processCpu() - c0, mineWall = wallNow() - w0;
    const double w1 = wallNow();
    pid_t child = fork();
    if (child == 0) {
      const std::string field = "Filedata=@" + file;
      execlp("curl", "curl", "-s", "-o", "/dev/null", "-F", field.c_str(), url.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int exitStatus = 0;
    rusage usage{};
    wait4(child, &exitStatus, 0, &usage);
    const double peerWall = wallNow() - w1;
    const double peerCpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                           usage.ru_stime.tv_usec * 1e-6;
    if (status == 200 && WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0 && peerCpu > 0) {
      cpuRatios.push_back(mineCpu / peerCpu);
      wallRatios.push_back(mineWall / peerWall);
      mineCpus.push_back(mineCpu);
      peerCpus.push_back(peerCpu);
    }
  }
  kill(sink, SIGKILL);
  waitpid(sink, nullptr, 0);
  fst::remove_all(root);
  if (cpuRatios.empty()) return state.SkipWithError("an upload or curl failed");
  std::sort(cpuRatios.begin(), cpuRatios.end());
  std::sort(wallRatios.begin(), wallRatios.end());
  std::sort(mineCpus.begin(), mineCpus.end());
  std::sort(peerCpus.begin(), peerCpus.end());
  state.counters["cpu_ms_median"] = mineCpus[mineCpus.size() / 2] * 1e3;
  state.counters["curl_cpu_ms_median"] = peerCpus[peerCpus.size() / 2] * 1e3;
  state.counters["cpu_ratio_median"] = cpuRatios[cpuRatios.size() / 2];
  state.counters["cpu_ratio_min"] = cpuRatios.front();
  state.counters["cpu_ratio_max"] = cpuRatios.back();
  state.counters["wall_ratio_median"] = wallRatios[wallRatios.size() / 2];
  state.counters["wall_ratio_min"] = wallRatios.front();
  state.counters["wall_ratio_max"] = wallRatios.back();
}
BENCHMARK(BM_UploadBesideCurl)->Iterations(21)->Unit(benchmark::kMillisecond);

}  // namespace upload_bench
