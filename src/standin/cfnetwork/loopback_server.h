#pragma once
// Test support (header only): a small HTTP/1.1 server on 127.0.0.1 that
// tests start for themselves. It listens on a port the system picks, serves
// one connection at a time on its own thread, records every request it read
// (the raw header section and the body) and answers through the test's
// handler, which writes whatever bytes it likes (well-formed or not), can
// stall, and stops at once when the server is destroyed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

namespace tq::standin::cfnetwork::testing {

struct ReceivedRequest {
  std::string head;  // request line and header lines, up to the blank line
  std::string body;
  std::string requestLine() const { return head.substr(0, head.find("\r\n")); }
  std::string path() const {
    std::string line = requestLine();
    size_t a = line.find(' ');
    size_t b = line.find(' ', a + 1);
    return a == std::string::npos ? "" : line.substr(a + 1, b - a - 1);
  }
};

class LoopbackConnection {
 public:
  LoopbackConnection(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}
  // False once the peer has gone or the server stops.
  bool write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      if (stop_.load()) return false;
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  // Sleeps up to `ms`, less when the server stops or the peer hangs up.
  void stall(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_.load() && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char c;
        if (::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return;  // peer closed
      }
    }
  }
  bool stopping() const { return stop_.load(); }

 private:
  int fd_;
  const std::atomic<bool>& stop_;
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const ReceivedRequest&, LoopbackConnection&)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0) std::abort();
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_.store(true);
    thread_.join();
    ::close(listen_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<ReceivedRequest> requests() {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_.load()) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      ReceivedRequest r;
      if (read(fd, r)) {
        {
          std::lock_guard<std::mutex> lock(lock_);
          requests_.push_back(r);
        }
        LoopbackConnection c(fd, stop_);
        handler_(r, c);
      }
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }
  // Reads one request (its header section and a Content-Length body) with
  // a bounded wait.
  bool read(int fd, ReceivedRequest& r) {
    std::string in;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t end = std::string::npos;
    size_t want = 0;
    while (!stop_.load() && std::chrono::steady_clock::now() < deadline) {
      if (end == std::string::npos) {
        end = in.find("\r\n\r\n");
        if (end != std::string::npos) {
          r.head = in.substr(0, end + 2);
          want = end + 4 + contentLength(r.head);
        }
      }
      if (end != std::string::npos && in.size() >= want) {
        r.body = in.substr(end + 4, want - end - 4);
        return true;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[16384];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, size_t(n));
    }
    return false;
  }
  static size_t contentLength(const std::string& head) {
    size_t pos = 0;
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
      pos += 2;
      if (strncasecmp(head.c_str() + pos, "Content-Length:", 15) == 0) return size_t(std::strtoull(head.c_str() + pos + 15, nullptr, 10));
    }
    return 0;
  }

  Handler handler_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<ReceivedRequest> requests_;
};

}  // namespace tq::standin::cfnetwork::testing
