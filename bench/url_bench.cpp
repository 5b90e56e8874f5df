// The URL layer beside its peers, one thread: parsing and resolving 10^5
// URLs beside libcurl's URL API, IP address text beside inet_pton and
// inet_ntop, and host names to ASCII beside libidn2. Each benchmark runs
// the whole set once per iteration.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <idn2.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "ios/url_stream/network_stream.h"
#include "netbase/loader/load_checks.h"
#include "netbase/loader/test_support.h"
#include "netbase/loader/url_loader.h"
#include "netbase/security/context_table.h"
#include "netbase/security/sandbox.h"
#include "netbase/url/idna/idna.h"
#include "netbase/url/ip_address.h"
#include "netbase/url/parsed_url.h"
#include "platform/threads/test_support.h"
#include "standin/cfnetwork/loopback_server.h"
#include "standin/cfnetwork/url_session.h"

namespace bench_url {

namespace {

// The size of the URL, address and host sets alike. Loops below index by it or report it as their
// item count, so a set of another length would make the rates wrong.
constexpr int kCount = 100000;

const std::vector<std::string>& absoluteUrls() {
  static const std::vector<std::string> urls = [] {
    // A fixed seed and plain remainders of the raw output, not a library distribution, give the
    // same URLs on each run, so both sides and successive runs parse equal text.
    std::mt19937 rng(7);
    const char* schemes[] = {"http://", "https://", "ftp://"};
    const char* hosts[] = {"www.example.org", "media.cdn.example.net", "10.0.0.1", "[2001:db8::1]", "h"};
    std::vector<std::string> out;
    for (int i = 0; i < kCount; ++i) {
      std::string u = schemes[rng() % 3];
      // About one URL in eight carries a user name and password, one in four a port from 1024 to
      // 61023, and one in three a query, so the optional parts of a URL are parsed as well.
      if (rng() % 8 == 0) u += "user:pw@";
      u += hosts[rng() % 5];
      if (rng() % 4 == 0) u += ":" + std::to_string(1024 + rng() % 60000);
      // The running index in the file name makes each URL distinct, whatever the random parts come
      // to.
      u += "/dir" + std::to_string(rng() % 100) + "/movie" + std::to_string(i) + ".qpv";
      if (rng() % 3 == 0) u += "?a=" + std::to_string(rng() % 1000) + "&b=x";
      out.push_back(u);
    }
    return out;
  }();
  return urls;
}

// Four forms of reference: a sibling, a parent step, an absolute path and a nested path with a
// query. The users pick one with i & 3, so the list must keep four entries; i = 5 takes the
// second.
const char* kRelatives[] = {"c.png", "../img/c.png", "/root/x.qpv", "sub/dir/file.txt?q=1"};

void BM_ParseAndResolve_Ours(benchmark::State& state) {
  const auto& urls = absoluteUrls();
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) {
      // The base is parsed first and must outlive the next line, which is given its address to
      // resolve against. One item is therefore two parses, one absolute and one relative.
      tq::ParsedUrl base(urls[size_t(i)].c_str(), nullptr, false);
      tq::ParsedUrl rel(kRelatives[i & 3], &base, true);
      benchmark::DoNotOptimize(rel.port);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ParseAndResolve_Ours)->Unit(benchmark::kMillisecond);

void BM_ParseAndResolve_Libcurl(benchmark::State& state) {
  const auto& urls = absoluteUrls();
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) {
      // A new handle for each URL, so its set-up and clean-up count as part of the item, as the
      // construction of the two objects does on the other side.
      CURLU* h = curl_url();
      curl_url_set(h, CURLUPART_URL, urls[size_t(i)].c_str(), 0);
      char* host = nullptr;
      curl_url_get(h, CURLUPART_HOST, &host, 0);
      curl_free(host);
      // Setting a relative URL on a handle that already holds an absolute one makes libcurl
      // resolve it against that one. With /dir7/movie5.qpv held, "../img/c.png" gives the path
      // /img/c.png. The absolute URL must therefore be set first.
      curl_url_set(h, CURLUPART_URL, kRelatives[i & 3], 0);
      char* path = nullptr;
      curl_url_get(h, CURLUPART_PATH, &path, 0);
      benchmark::DoNotOptimize(path);
      curl_free(path);
      curl_url_cleanup(h);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ParseAndResolve_Libcurl)->Unit(benchmark::kMillisecond);

const std::vector<std::string>& ipTexts() {
  static const std::vector<std::string> texts = [] {
    std::mt19937 rng(3);
    std::vector<std::string> out;
    for (int i = 0; i < kCount; ++i) {
      // Sixteen random bytes serve either family: IPv4 text is made from the first four and IPv6
      // text from them all. Even indexes become IPv4 and odd ones IPv6, an order the inet_pton
      // benchmark relies on.
      unsigned char b[16];
      for (auto& c : b) c = static_cast<unsigned char>(rng());
      char t[64];
      inet_ntop(i % 2 ? AF_INET6 : AF_INET, b, t, sizeof t);
      out.push_back(t);
    }
    return out;
  }();
  return texts;
}

void BM_IpAddress_Ours(benchmark::State& state) {
  const auto& texts = ipTexts();
  for (auto _ : state) {
    for (const auto& t : texts) {
      tq::IpAddress a;
      // The family is not passed in, unlike in the inet_pton benchmark, which knows it from the
      // index. The text made back from the address is part of the timed work.
      a.parse(t.c_str(), int32_t(t.size()), false);
      tq::GlintString s = a.toText();
      benchmark::DoNotOptimize(s.length());
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_IpAddress_Ours)->Unit(benchmark::kMillisecond);

void BM_IpAddress_InetPtonNtop(benchmark::State& state) {
  const auto& texts = ipTexts();
  for (auto _ : state) {
    // Restarts at 0 on each pass so that its parity stays in step with the list. If it ran on out
    // of step, inet_pton would be given IPv6 text as IPv4.
    int i = 0;
    for (const auto& t : texts) {
      unsigned char b[16];
      int family = (i++ % 2) ? AF_INET6 : AF_INET;
      inet_pton(family, t.c_str(), b);
      char out[64];
      inet_ntop(family, b, out, sizeof out);
      std::string s(out);  // an owned text, as ours returns
      benchmark::DoNotOptimize(s.size());
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_IpAddress_InetPtonNtop)->Unit(benchmark::kMillisecond);

// One host name in both encodings, converted ahead of the timing: idnaToAscii is given UTF-16 and
// libidn2 UTF-8, so neither side pays for a conversion of its input.
struct Host {
  std::string utf8;
  std::u16string utf16;
};

const std::vector<Host>& hosts() {
  static const std::vector<Host> list = [] {
    // Lower-case, composed hosts both sides read the same way: ASCII,
    // Latin, Cyrillic, CJK and Hangul labels.
    const char* labels[] = {"example", "b\xc3\xbc" "cher", "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80",
                            "\xe6\x97\xa5\xe6\x9c\xac", "\xed\x95\x9c\xea\xb5\xad", "caf\xc3\xa9", "www", "cdn"};
    std::mt19937 rng(11);
    std::vector<Host> out;
    for (int i = 0; i < kCount; ++i) {
      Host h;
      h.utf8 = std::string(labels[rng() % 8]) + "." + labels[rng() % 8] + ".test";
      // UTF-8 to UTF-16 (all BMP here).
      for (size_t k = 0; k < h.utf8.size();) {
        unsigned char c = static_cast<unsigned char>(h.utf8[k]);
        char32_t cp;
        // The lead byte gives the sequence length: below 0x80 one byte, below 0xe0 two, otherwise
        // three. Four-byte sequences are not handled, so a label added above must stay within the
        // BMP.
        int n = c < 0x80 ? 1 : c < 0xe0 ? 2 : 3;
        cp = n == 1 ? c : n == 2 ? (c & 0x1f) : (c & 0x0f);
        // Each continuation byte adds six bits. For c3 a9 the lead leaves 3, then (3 << 6) | 0x29
        // gives 0xe9, one UTF-16 unit.
        for (int j = 1; j < n; ++j) cp = (cp << 6) | (static_cast<unsigned char>(h.utf8[k + size_t(j)]) & 0x3f);
        h.utf16.push_back(char16_t(cp));
        k += size_t(n);
      }
      out.push_back(std::move(h));
    }
    return out;
  }();
  return list;
}

void BM_HostToAscii_Ours(benchmark::State& state) {
  const auto& list = hosts();
  for (auto _ : state) {
    for (const Host& h : list) {
      char out[1024];
      // Passed by address along with the buffer, so it is set to the full 1024 again for each host
      // and not carried over from the last one.
      int32_t size = sizeof out;
      tq::idna::Detail d;
      tq::idna::idnaToAscii(h.utf16.data(), int32_t(h.utf16.size()), out, &size, &d);
      benchmark::DoNotOptimize(size);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_HostToAscii_Ours)->Unit(benchmark::kMillisecond);

void BM_HostToAscii_Libidn2(benchmark::State& state) {
  const auto& list = hosts();
  for (auto _ : state) {
    for (const Host& h : list) {
      char* out = nullptr;
      // The flag has libidn2 bring the input to NFC before converting it. The result is allocated
      // by the library, so the free below belongs to each call; out starts null, which free
      // accepts.
      idn2_to_ascii_8z(h.utf8.c_str(), &out, IDN2_NFC_INPUT);
      benchmark::DoNotOptimize(out);
      free(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_HostToAscii_Libidn2)->Unit(benchmark::kMillisecond);

// The checks a load runs on each reported URL, and the sandbox kind of new
// content, per URL.
void BM_LoadUrlChecks(benchmark::State& state) {
  const auto& urls = absoluteUrls();
  tq::SandboxSettings settings;
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) {
      benchmark::DoNotOptimize(tq::checkLoadUrl(urls[size_t(i)].c_str(), 2));
      // checkLoadUrl works from the text while sandboxKindFor needs a parsed URL, so the cost of
      // one parse is included in each item.
      tq::ParsedUrl u(urls[size_t(i)].c_str(), nullptr, false);
      benchmark::DoNotOptimize(tq::sandboxKindFor(u, 9, 1, settings));
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_LoadUrlChecks)->Unit(benchmark::kMillisecond);

// What the benchmarks that allocate collected objects need in place: a process heap, a collector
// and an entered scope, made in that order because each rests on the one before. The heap is made
// only if there is none and is left standing afterwards, so a later benchmark in the same process
// finds it.
struct CollectorEnv {
  CollectorEnv() {
    if (!tq::processHeap()) tq::heapInit(tq::HeapConfig());
    collector = std::make_unique<tq::Collector>();
    scope = std::make_unique<tq::CollectorEnterScope>(collector.get());
  }
  ~CollectorEnv() {
    // The scope was built on the collector's address, so it has to go before the collector does.
    scope.reset();
    collector.reset();
  }
  std::unique_ptr<tq::Collector> collector;
  std::unique_ptr<tq::CollectorEnterScope> scope;
};

// Fixed answers to the questions the context table may put to its configuration, so that no
// settings are read from the machine and the results depend on the URLs alone.
class BenchConfiguration : public tq::SecurityConfiguration {
 public:
  const char* runtimeUrlPrefix() const override { return "app:/runtime/"; }
  const char* applicationUrlPrefix() const override { return "file:///opt/App/"; }
  bool readLocalSandboxSwitch() override { return true; }
  bool isTrustedLocation(const char*) override { return false; }
  int32_t localSecurityLevel() const override { return 0; }
};

// Looking up one context among 1,000 (the list is walked by URL text, the
// way the table is specified), and creating one more.
void BM_FindOrCreateAmong1000(benchmark::State& state) {
  CollectorEnv env;
  BenchConfiguration config;
  tq::SecurityContextTable table(env.collector.get(), &config);
  std::vector<tq::ParsedUrl> urls;
  for (int i = 0; i < 1000; ++i) {
    std::string u = "http://h" + std::to_string(i % 50) + ".example/m" + std::to_string(i) + ".qpv";
    urls.emplace_back(u.c_str(), nullptr, false);
  }
  std::vector<tq::SecurityContext*> made;
  // Fills the table with the same arguments the timed loop passes. If they differed, the loop
  // could be creating contexts where it is meant to find them.
  for (auto& u : urls) made.push_back(table.getContextForUrl(u, 9, false, 1));
  // Keep them reachable: a dynamic root per context would be heavier than
  // the lookup measured, so the collector is simply not run here.
  size_t i = 0;
  for (auto _ : state) {
    // The index runs on across iterations and wraps at 1000, so the time is an average over near
    // and far entries of the list and not the cost of one position.
    benchmark::DoNotOptimize(table.getContextForUrl(urls[i++ % 1000], 9, false, 1));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindOrCreateAmong1000);

// The loader's cost per 64 KB chunk of a 10 MB load from the in-memory
// stream, beside a memcpy of the same chunks.
void BM_LoaderPerChunk(benchmark::State& state) {
  CollectorEnv env;
  tq::testing::ScriptedResponse r;
  std::string chunk(64 * 1024, 'q');
  // 160 chunks of 65,536 bytes make 10,485,760 bytes, the 10 MB that the two memcpy benchmarks
  // below also copy. The three must use the same count for their per-chunk rates to be compared.
  for (int i = 0; i < 160; ++i) r.chunks.push_back(chunk);
  tq::testing::RecordingLoaderHost host(env.collector.get());
  // One stream, holding the response moved into it, serves each iteration; only the loader is new.
  // It is declared outside the loop because the loaders are given its address.
  tq::testing::InMemoryStream stream(std::move(r));
  for (auto _ : state) {
    // The loader is allocated from the collector, and the root keeps it alive while this function
    // works with it. The load is then opened, started and fed by play(), in that order.
    tq::GCRoot<tq::UrlLoader> loader(env.collector.get(), new (env.collector.get()) tq::UrlLoader(&host, &stream));
    loader->open(tq::ParsedUrl("app:/movie.qpv", nullptr, false), nullptr, 0, tq::kRequestBufferingMode0, 0, false,
                 nullptr, 9);
    loader->start();
    stream.play("app:/movie.qpv");
    benchmark::DoNotOptimize(loader->closed());
    // The finished consumer's buffer goes with its collection, untimed.
    state.PauseTiming();
    // The root has to be cleared before the collection, or the loader would still be reachable and
    // its memory would stay in use into the next iteration.
    loader = nullptr;
    env.collector->collect(false);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 160);
}
BENCHMARK(BM_LoaderPerChunk)->Unit(benchmark::kMillisecond);

void BM_MemcpyPerChunk(benchmark::State& state) {
  std::string chunk(64 * 1024, 'q');
  // Kept across iterations: clear() leaves the capacity, so memory is allocated on the first pass
  // only and later passes copy into pages already in use. This is the lower bound for the copying.
  std::vector<char> out;
  for (auto _ : state) {
    out.clear();
    out.reserve(160 * chunk.size());
    for (int i = 0; i < 160; ++i) out.insert(out.end(), chunk.begin(), chunk.end());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 160);
}
BENCHMARK(BM_MemcpyPerChunk)->Unit(benchmark::kMillisecond);

// The same copies into a fresh buffer each time, as a load's consumer gets.
void BM_MemcpyPerChunkFreshBuffer(benchmark::State& state) {
  std::string chunk(64 * 1024, 'q');
  for (auto _ : state) {
    std::string out;
    // Reserving the full size avoids regrowth and its extra copies. What this adds to the
    // benchmark above is a new allocation, and the first touch of its pages, on each pass.
    out.reserve(160 * chunk.size());
    for (int i = 0; i < 160; ++i) out.append(chunk);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 160);
}
BENCHMARK(BM_MemcpyPerChunkFreshBuffer)->Unit(benchmark::kMillisecond);

// 10 MB over loopback HTTP through the network stream and the player's
// message queue into a buffering consumer (real time: the transfer runs on
// its own thread), beside libcurl fetching the same response into memory.
std::string& tenMegabyteResponse() {
  // The stated length must equal the body's, 10 << 20 = 10,485,760, as the receiver judges the end
  // of the response by it. The text is built on the first call and reused after that.
  static std::string r = "HTTP/1.1 200 OK\r\nContent-Length: 10485760\r\n\r\n" + std::string(10 << 20, 'n');
  return r;
}

void BM_NetworkStream10MB(benchmark::State& state) {
  CollectorEnv env;
  tq::standin::cfnetwork::testing::LoopbackServer server(
      [](const tq::standin::cfnetwork::testing::ReceivedRequest&,
         tq::standin::cfnetwork::testing::LoopbackConnection& c) { c.write(tenMegabyteResponse()); });
  tq::AsyncMessageTargetList list;
  tq::testing::FakePlayer player(list);
  tq::testing::RecordingLoaderHost host(env.collector.get());
  std::string url = server.url("/movie.qpv");
  for (auto _ : state) {
    // A stream and a loader are made for each iteration, unlike in the in-memory benchmark, so
    // connecting to the server is part of the time.
    auto* stream = new tq::NetworkLoadStream(&player, env.collector.get());
    tq::GCRoot<tq::UrlLoader> loader(env.collector.get(), new (env.collector.get()) tq::UrlLoader(&host, stream));
    loader->open(tq::ParsedUrl(url.c_str(), nullptr, false), nullptr, 0, tq::kRequestBufferingMode0, 0, false, nullptr,
                 9);
    loader->start();
    while (!loader->closed()) player.deliverQueuedMessages();
    state.PauseTiming();
    // Clean-up outside the timing, in order: drop the root, shut down the message targets, sweep
    // them from the list, then collect what is no longer reachable. This keeps one load's
    // leftovers out of the next one's time.
    loader = nullptr;
    tq::shutdownAsyncMessageTargets(list, &player);
    list.sweep(&player);
    env.collector->collect(false);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * (int64_t(10) << 20));
}
BENCHMARK(BM_NetworkStream10MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Appends the received bytes to the string passed as user data; nothing is thrown away. libcurl
// takes a return value other than the size it handed over as a write error and ends the transfer,
// so the full product is returned.
size_t discardInto(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_LibcurlFetch10MB(benchmark::State& state) {
  tq::standin::cfnetwork::testing::LoopbackServer server(
      [](const tq::standin::cfnetwork::testing::ReceivedRequest&,
         tq::standin::cfnetwork::testing::LoopbackConnection& c) { c.write(tenMegabyteResponse()); });
  std::string url = server.url("/movie.qpv");
  for (auto _ : state) {
    // Starts empty and without a reserve on each pass, so the growth of the string while data
    // arrives is counted, as is a new handle and with it a new connection.
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardInto);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(state.iterations() * (int64_t(10) << 20));
}
BENCHMARK(BM_LibcurlFetch10MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1,000 small GETs one after the other over loopback HTTP, each through a
// new network stream and loader (as script loads are made), beside libcurl
// with a new easy handle per request; and one 64 MB body both ways. Real
// time: the transfers run on their own threads.
const std::string& smallResponse() {
  // The length 2 is that of "ok". The close header tells the client not to keep the connection, so
  // each of the thousand requests makes its own.
  static const std::string r = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  return r;
}
const std::string& sixtyFourMegabyteResponse() {
  // 64 << 20 is 67,108,864, the length stated in the header; the two must be changed together.
  static const std::string r =
      "HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n" + std::string(size_t(64) << 20, 'n');
  return r;
}

// A player woken by every message posted, as the real one is asked to
// service its queue, instead of a loop that sleeps and looks.
class WakingPlayer final : public tq::testing::FakePlayer {
 public:
  using FakePlayer::FakePlayer;
  void enqueueMessage(tq::NetworkASyncMessageImpl* message) override {
    // The message goes into the queue before the count is raised, so a waiter that sees the new
    // count finds the message there when it next delivers.
    queue.push(message);
    std::lock_guard<std::mutex> hold(lock_);
    ++posted_;
    wake_.notify_one();
  }
  // Until a message was posted since the last wait (at most 100 ms).
  void waitForMessages() {
    std::unique_lock<std::mutex> hold(lock_);
    // Comparing counts, not just waiting for a signal, keeps a post that came before the wait:
    // with posted_ 3 and seen_ 2 this returns at once. It also returns on the timeout, so the
    // caller must look again at what it is waiting for.
    wake_.wait_for(hold, std::chrono::milliseconds(100), [&] { return posted_ != seen_; });
    // Takes in a run of posts at once, so five messages posted together cost one wake-up and not
    // five.
    seen_ = posted_;
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  // Messages posted so far, and the value of that count at the end of the last wait. Both are read
  // and written under lock_; their difference is what ends a wait.
  uint64_t posted_ = 0, seen_ = 0;
};

// Runs one load from open to closed on the calling thread, which delivers the messages itself. On
// return the root is gone but nothing has been swept or collected; that is left to the caller,
// which decides whether it is timed.
void fetchThroughLoader(CollectorEnv& env, WakingPlayer& player, tq::testing::RecordingLoaderHost& host,
                        const std::string& url) {
  auto* stream = new tq::NetworkLoadStream(&player, env.collector.get());
  tq::GCRoot<tq::UrlLoader> loader(env.collector.get(), new (env.collector.get()) tq::UrlLoader(&host, stream));
  loader->open(tq::ParsedUrl(url.c_str(), nullptr, false), nullptr, 0, tq::kRequestBufferingMode0, 0, false, nullptr,
               9);
  loader->start();
  // Delivered as they come, waiting for the next message between passes
  // (a loop that yields or sleeps and looks kept the transfer thread it
  // waits for off the cores it needs).
  for (;;) {
    player.deliverQueuedMessages();
    // Tested between delivering and waiting, because the delivery is what closes the loader.
    // Waiting first would have the last pass sleep up to 100 ms for a message that need not come.
    if (loader->closed()) break;
    player.waitForMessages();
  }
}

void fetchThroughLibcurl(const std::string& url) {
  std::string body;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardInto);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  benchmark::DoNotOptimize(body.data());
}

void BM_NetworkStream1000Gets(benchmark::State& state) {
  CollectorEnv env;
  tq::standin::cfnetwork::testing::LoopbackServer server(
      [](const tq::standin::cfnetwork::testing::ReceivedRequest&,
         tq::standin::cfnetwork::testing::LoopbackConnection& c) { c.write(smallResponse()); });
  tq::AsyncMessageTargetList list;
  WakingPlayer player(list);
  tq::testing::RecordingLoaderHost host(env.collector.get());
  const std::string url = server.url("/small.txt");
  for (auto _ : state) {
    // The player sweeps its finished targets every frame; here after each
    // request, as a frame a request would.
    for (int i = 0; i < 1000; ++i) {
      fetchThroughLoader(env, player, host, url);
      // Inside the timing, once per request, so finished targets do not pile up to a thousand and
      // slow the later sweeps.
      list.sweep(&player);
    }
    state.PauseTiming();
    tq::shutdownAsyncMessageTargets(list, &player);
    list.sweep(&player);
    // The loaders of the thousand requests have lost their roots by now; this explicit collection
    // comes after the whole batch and outside the timing.
    env.collector->collect(false);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_NetworkStream1000Gets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibcurlFetch1000Gets(benchmark::State& state) {
  tq::standin::cfnetwork::testing::LoopbackServer server(
      [](const tq::standin::cfnetwork::testing::ReceivedRequest&,
         tq::standin::cfnetwork::testing::LoopbackConnection& c) { c.write(smallResponse()); });
  const std::string url = server.url("/small.txt");
  for (auto _ : state)
    for (int i = 0; i < 1000; ++i) fetchThroughLibcurl(url);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_LibcurlFetch1000Gets)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of that gap, apart: the URL session's data task alone (no
// stream, loader or player queue), the caller sleeping until it ends; the
// libcurl loop with the options the session sets on every handle; and
// the plain loop handing each request to a second thread and sleeping
// until it is done (the cost of the exchange not being on the caller's
// thread).
class CountingDelegate final : public tq::standin::cfnetwork::NSURLSessionDataDelegate {
 public:
  bool didReceiveResponse(const tq::standin::cfnetwork::NSHTTPURLResponse&) override { return true; }
  bool didReceiveData(const uint8_t*, size_t length) override {
    // Summed over the requests of the whole benchmark and never reset; the check after the loop
    // uses it only to see that data came at all.
    bytes += length;
    return true;
  }
  void didCompleteWithError(int error) override { last = error; }
  size_t bytes = 0;
  int last = 0;
};

void BM_SessionTask1000Gets(benchmark::State& state) {
  tq::standin::cfnetwork::testing::LoopbackServer server(
      [](const tq::standin::cfnetwork::testing::ReceivedRequest&,
         tq::standin::cfnetwork::testing::LoopbackConnection& c) { c.write(smallResponse()); });
  const std::string url = server.url("/small.txt");
  // Declared outside the loop because the tasks are given its address. Each task is waited for
  // before the next is made, so one request at a time reports to it.
  CountingDelegate delegate;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      tq::standin::cfnetwork::NSURLRequest r;
      r.url = url;
      // Asks for the response to be loaded anew, and the next line for it not to be stored, so
      // each of the thousand requests goes to the server.
      r.cachePolicy = tq::standin::cfnetwork::kReloadIgnoringLocalCacheData;
      r.allowsResponseStorage = false;
      auto task = tq::standin::cfnetwork::NSURLSessionDataTask::dataTaskWithRequest(std::move(r), &delegate);
      task->resume();
      task->waitUntilFinished();
    }
  }
  if (delegate.last != 0 || delegate.bytes == 0) state.SkipWithError("a request failed");
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SessionTask1000Gets)->Unit(benchmark::kMillisecond)->UseRealTime();

// libcurl calls this during a transfer and goes on while it returns 0; another value would abort
// the request.
int keepGoing(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return 0; }

void BM_LibcurlSessionOptions1000Gets(benchmark::State& state) {
  tq::standin::cfnetwork::testing::LoopbackServer server(
      [](const tq::standin::cfnetwork::testing::ReceivedRequest&,
         tq::standin::cfnetwork::testing::LoopbackConnection& c) { c.write(smallResponse()); });
  const std::string url = server.url("/small.txt");
  // One share object for the cookies of the thousand handles. It is used from this thread alone,
  // so no lock functions are set on it; using it from several threads would need them.
  CURLSH* share = curl_share_init();
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      std::string body;
      CURL* curl = curl_easy_init();
      curl_slist* headers = curl_slist_append(nullptr, "x-glint-version: 51,1,3,6");
      // A header name with nothing after the colon tells libcurl to leave out a header it might
      // otherwise add by itself.
      headers = curl_slist_append(headers, "Expect:");
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
      // Keeps libcurl from using signals for its timeouts, which matters in a process with several
      // threads.
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(curl, CURLOPT_PROXY, "");
      curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 60000L);
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      // These two concern TLS and have no effect on a plain HTTP request. They are set so that the
      // cost of setting them is in the measurement.
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
      curl_easy_setopt(curl, CURLOPT_SHARE, share);
      curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardInto);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
      // Progress reporting is off by default, and the function set on the next line is called only
      // once it is turned on.
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, keepGoing);
      curl_easy_perform(curl);
      curl_easy_cleanup(curl);
      // libcurl keeps a pointer to the header list and not a copy, so the list is freed only after
      // the transfer and the handle's clean-up.
      curl_slist_free_all(headers);
      benchmark::DoNotOptimize(body.data());
    }
  }
  // Comes after the loop, when each handle that used the share has been cleaned up; libcurl
  // refuses to free a share still in use.
  curl_share_cleanup(share);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_LibcurlSessionOptions1000Gets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibcurlOtherThread1000Gets(benchmark::State& state) {
  tq::standin::cfnetwork::testing::LoopbackServer server(
      [](const tq::standin::cfnetwork::testing::ReceivedRequest&,
         tq::standin::cfnetwork::testing::LoopbackConnection& c) { c.write(smallResponse()); });
  const std::string url = server.url("/small.txt");
  std::mutex lock;
  std::condition_variable signal;
  // Requests handed over and requests finished, both guarded by lock. Equal means the worker is
  // idle: asked 5 and done 4 sends it to work, and done 5 lets the caller go on. Counters need no
  // flag to be reset between the two threads.
  int asked = 0, done = 0;
  bool stop = false;
  std::thread worker([&] {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      signal.wait(hold, [&] { return stop || asked != done; });
      if (stop) return;
      // The fetch runs without the lock, which is held only to test and change the counters.
      hold.unlock();
      fetchThroughLibcurl(url);
      hold.lock();
      ++done;
      signal.notify_all();
    }
  });
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      std::unique_lock<std::mutex> hold(lock);
      ++asked;
      signal.notify_all();
      // Waiting releases the lock, and only then can the worker see the new request. The test on
      // the counters also covers wake-ups that were meant for the other thread, since both use one
      // condition variable.
      signal.wait(hold, [&] { return asked == done; });
    }
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    // Set under the lock, so that it cannot fall between the worker's test and its sleep and leave
    // the worker waiting for good. The join below must come before the mutex, the condition
    // variable and the counters go out of scope.
    stop = true;
    signal.notify_all();
  }
  worker.join();
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_LibcurlOtherThread1000Gets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NetworkStream64MB(benchmark::State& state) {
  CollectorEnv env;
  tq::standin::cfnetwork::testing::LoopbackServer server(
      [](const tq::standin::cfnetwork::testing::ReceivedRequest&,
         tq::standin::cfnetwork::testing::LoopbackConnection& c) { c.write(sixtyFourMegabyteResponse()); });
  tq::AsyncMessageTargetList list;
  WakingPlayer player(list);
  tq::testing::RecordingLoaderHost host(env.collector.get());
  const std::string url = server.url("/big.bin");
  for (auto _ : state) {
    // One large load per iteration, so the cost per byte outweighs connecting and set-up, the
    // reverse of the thousand small requests.
    fetchThroughLoader(env, player, host, url);
    state.PauseTiming();
    tq::shutdownAsyncMessageTargets(list, &player);
    list.sweep(&player);
    env.collector->collect(false);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * (int64_t(64) << 20));
}
BENCHMARK(BM_NetworkStream64MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibcurlFetch64MB(benchmark::State& state) {
  tq::standin::cfnetwork::testing::LoopbackServer server(
      [](const tq::standin::cfnetwork::testing::ReceivedRequest&,
         tq::standin::cfnetwork::testing::LoopbackConnection& c) { c.write(sixtyFourMegabyteResponse()); });
  const std::string url = server.url("/big.bin");
  // The body string grows from empty and is released inside the call, so both are part of the
  // time.
  for (auto _ : state) fetchThroughLibcurl(url);
  state.SetBytesProcessed(state.iterations() * (int64_t(64) << 20));
}
BENCHMARK(BM_LibcurlFetch64MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace bench_url
