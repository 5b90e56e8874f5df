// Peer-to-peer sessions beside the work they cannot avoid:
// - Handshake: a whole opening between two in-process instances (static-key
//   adapters, no loss, datagrams carried in memory on a virtual clock) against
//   the floor of the modular exponentiations it needs, timed directly with
//   OpenSSL: one 1024-bit exponentiation with the 128-bit static private key
//   per end for the shared secret.
// - Datagram: one protected session datagram sent over a loopback UDP socket,
//   received and handed to `onDatagram`, against the same send and a bare
//   recvfrom (reported, no goal).
//
// - Protect: protecting and unprotecting a 1,200-byte plaintext with
//   sequence numbers and a 10-byte HMAC trailer (SessionKeys) against the
//   bare EVP calls on the same bytes: AES-128-CBC over the padded body and
//   HMAC-SHA-256 over the ciphertext, each way (goal at most 1.2).
//
// Pairs are named Ours/Peer:
//   tq_bench_rtmfp_session --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <vector>

#include "net/rtmfp/session/crypto_bridge.h"
#include "net/rtmfp/session/instance.h"
#include "net/rtmfp/session/testing/loopback_host.h"
#include "net/rtmfp/session/session_keys.h"
#include "net/rtmfp/support/big_number.h"
#include "net/rtmfp/support/random_source.h"

namespace bench_rtmfp_session {

namespace {

using namespace tq::rtmfp;

const uint8_t kBenchKey[16] = {'b', 'e', 'n', 'c', 'h', '-', 's', 'e', 's', 's', 'i', 'o', 'n', 'k', 'e', 'y'};

tq::SocketAddress benchAddress(uint16_t port) {
  const uint8_t b[4] = {127, 0, 0, 1};
  return addressFromParts(b, 4, port);
}

struct BenchEnd {
  explicit BenchEnd(uint16_t port, bool socket = false) : address(benchAddress(port)) {
    CryptoAdapterOptions options;
    options.defaultPacketKey = kBenchKey;
    CryptoAdapter* adapter = CryptoAdapter::create(options, nullptr);
    bridge = std::make_unique<CryptoAdapterBridge>(adapter);
    RefObject::releaseIfAny(adapter);
    host.keepOutbox = !socket;
    if (socket) host.openSocket();
    CreateFailure why;
    instance = RtmfpInstance::create(&host, &listener, bridge.get(), nullptr, &why);
    iface = instance->addInterface(1);
    host.attach(instance.get(), iface);
  }
  Bytes peerId() { return bridge->peerIdOf(bridge->ownCertificate()); }
  std::unique_ptr<CryptoAdapterBridge> bridge;
  LoopbackHost host{true};
  FlowListener listener;
  tq::SocketAddress address;
  std::unique_ptr<RtmfpInstance> instance;
  int iface = 0;
};

void carry(BenchEnd& a, BenchEnd& b) {
  for (int round = 0; round < 16; ++round) {
    a.host.pump();
    b.host.pump();
    auto outA = std::move(a.host.outbox);
    auto outB = std::move(b.host.outbox);
    a.host.outbox.clear();
    b.host.outbox.clear();
    for (auto& d : outA) b.instance->onDatagram(d.first.data(), d.first.size(), a.address, b.iface);
    for (auto& d : outB) a.instance->onDatagram(d.first.data(), d.first.size(), b.address, a.iface);
    if (outA.empty() && outB.empty()) return;
  }
}

void BM_Handshake_Ours(benchmark::State& state) {
  BenchEnd a(4001), b(4002);
  const Bytes peer = b.peerId();
  const Bytes me = a.peerId();
  int64_t opened = 0;
  for (auto _ : state) {
    auto s = a.instance->openSession(peer, {b.address});
    carry(a, b);
    if (s && s->state == SessionState::Open) ++opened;
    // Both ends forget the session at once (no close handshake in the figure).
    if (auto r = b.instance->findSessionForPeer(me)) r->close(CloseKind::Acknowledged);
    if (s) s->close(CloseKind::Acknowledged);
    a.host.outbox.clear();
    b.host.outbox.clear();
    a.host.advance(1);
    b.host.advance(1);
  }
  if (opened != int64_t(state.iterations())) state.SkipWithError("a handshake did not open");
  state.counters["handshakes/s"] = benchmark::Counter(double(opened), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Handshake_Ours)->Unit(benchmark::kMicrosecond);

// Two exponentiations: each end's shared secret from the other's static key.
void BM_Handshake_Peer(benchmark::State& state) {
  size_t size = 0;
  const uint8_t* prime = modpGroupPrime(2, &size);
  BIGNUM* p = BN_bin2bn(prime, int(size), nullptr);
  uint8_t keyBytes[2][16];
  for (int i = 0; i < 16; ++i) keyBytes[0][i] = uint8_t(0x31 + i * 7), keyBytes[1][i] = uint8_t(0x93 + i * 5);
  BIGNUM* x[2] = {BN_bin2bn(keyBytes[0], 16, nullptr), BN_bin2bn(keyBytes[1], 16, nullptr)};
  BIGNUM* g = BN_new();
  BN_set_word(g, 2);
  BIGNUM* y[2] = {BN_new(), BN_new()};
  BN_CTX* setup = BN_CTX_new();
  for (int i = 0; i < 2; ++i) {
    BN_set_flags(x[i], BN_FLG_CONSTTIME);
    BN_mod_exp_mont_consttime(y[i], g, x[i], p, setup, nullptr);
  }
  BN_CTX_free(setup);
  BIGNUM* r = BN_new();
  std::vector<uint8_t> out(size);
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      BN_CTX* ctx = BN_CTX_new();
      BN_mod_exp_mont_consttime(r, y[1 - i], x[i], p, ctx, nullptr);
      BN_bn2bin(r, out.data());
      BN_CTX_free(ctx);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["handshakes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  for (auto* n : {p, x[0], x[1], g, y[0], y[1], r}) BN_clear_free(n);
}
BENCHMARK(BM_Handshake_Peer)->Unit(benchmark::kMicrosecond);

// A protected datagram of an open session (an acknowledgement chunk, which
// asks for no answer), captured from the initiator.
struct DatagramRig {
  DatagramRig() : a(4101), b(4102, true) {
    // Open over memory first, then B listens on its socket.
    b.host.keepOutbox = true;
    auto s = a.instance->openSession(b.peerId(), {b.address});
    carry(a, b);
    b.host.keepOutbox = false;
    session = s;
    PacketWriter& w = a.instance->writer();
    w.beginPacket(1195, false);
    w.beginChunk(0x51);
    w.appendVluToChunk(1);
    w.appendVluToChunk(8);
    w.appendVluToChunk(0);
    s->finishHeader(w, true);
    w.finishPacket(s->keyContext(0, 0), s->farSessionId);
    datagram.assign(w.output(), w.output() + w.outputLength());
    sender.open(AF_INET);
    target = b.host.address();
  }
  BenchEnd a, b;
  std::shared_ptr<Session> session;
  std::vector<uint8_t> datagram;
  tq::PlatformDatagramSocket sender;
  tq::SocketAddress target;
};

void BM_Datagram_Ours(benchmark::State& state) {
  DatagramRig rig;
  if (!rig.session || rig.session->state != SessionState::Open) {
    state.SkipWithError("no open session");
    return;
  }
  for (auto _ : state) {
    rig.sender.sendTo(rig.datagram.data(), rig.datagram.size(), rig.target);
    const uint64_t before = rig.b.host.received;
    while (rig.b.host.received == before) rig.b.host.pump();
  }
  if (rig.b.instance->counters.undecryptable) state.SkipWithError("datagrams were refused");
}
BENCHMARK(BM_Datagram_Ours)->Unit(benchmark::kMicrosecond);

void BM_Datagram_Peer(benchmark::State& state) {
  DatagramRig rig;
  tq::PlatformDatagramSocket receiver;
  receiver.open(AF_INET);
  receiver.bind(benchAddress(0));
  const tq::SocketAddress to = benchAddress(uint16_t(receiver.localPort()));
  uint8_t buffer[9000];
  for (auto _ : state) {
    rig.sender.sendTo(rig.datagram.data(), rig.datagram.size(), to);
    tq::SocketAddress from;
    while (receiver.receiveFrom(buffer, sizeof buffer, from) < 0) {
    }
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_Datagram_Peer)->Unit(benchmark::kMicrosecond);

constexpr size_t kProtectPlaintext = 1200;
const uint8_t kProtectKey[16] = {'p', 'r', 'o', 't', 'e', 'c', 't', '-', 'b', 'e', 'n', 'c', 'h', 'k', 'e', 'y'};
const uint8_t kProtectHmacKey[32] = {0x42, 0x17, 0x99};

void BM_Protect_Ours(benchmark::State& state) {
  auto* sender = new SessionKeys();
  auto* receiver = new SessionKeys();
  sender->setCipherKeys(kProtectKey, 0);
  receiver->setCipherKeys(kProtectKey, 0);
  sender->sendSequenceMode = 1;
  receiver->makeReplayWindow();
  sender->sendHmacLength = receiver->recvHmacLength = 10;
  sender->makeSendHmac();
  receiver->makeRecvHmac();
  sender->sendHmac()->setKey(kProtectHmacKey, sizeof kProtectHmacKey);
  receiver->recvHmac()->setKey(kProtectHmacKey, sizeof kProtectHmacKey);
  std::vector<uint8_t> plaintext(kProtectPlaintext + SessionKeys::kPaddingRoom, 0x5a);
  std::vector<uint8_t> body(kProtectPlaintext + 64);
  std::vector<uint8_t> out(SessionKeys::kWorkspace);
  for (auto _ : state) {
    size_t n = 0, m = 0;
    if (!sender->encryptPacket(plaintext.data(), kProtectPlaintext, body.data(), &n) ||
        !receiver->decryptPacket(body.data(), n, out.data(), &m)) {
      state.SkipWithError("a packet did not pass");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kProtectPlaintext));
  RefObject::release(sender);
  RefObject::release(receiver);
}
BENCHMARK(BM_Protect_Ours);
// A fixed count, for instruction counts under callgrind.
BENCHMARK(BM_Protect_Ours)->Iterations(2000);

// The same work with nothing around it: one CBC pass and one MAC each way
// over the 1,216-byte padded body (sequence number and plaintext).
void BM_Protect_Peer(benchmark::State& state) {
  const size_t body = 1216;
  EVP_CIPHER_CTX* encrypt = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* decrypt = EVP_CIPHER_CTX_new();
  const uint8_t zeroIv[16] = {};
  EVP_EncryptInit_ex(encrypt, EVP_aes_128_cbc(), nullptr, kProtectKey, zeroIv);
  EVP_DecryptInit_ex(decrypt, EVP_aes_128_cbc(), nullptr, kProtectKey, zeroIv);
  EVP_CIPHER_CTX_set_padding(encrypt, 0);
  EVP_CIPHER_CTX_set_padding(decrypt, 0);
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* sendMac = EVP_MAC_CTX_new(mac);
  EVP_MAC_CTX* recvMac = EVP_MAC_CTX_new(mac);
  char digestName[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                         OSSL_PARAM_construct_end()};
  EVP_MAC_init(sendMac, kProtectHmacKey, sizeof kProtectHmacKey, params);
  EVP_MAC_init(recvMac, kProtectHmacKey, sizeof kProtectHmacKey, params);
  std::vector<uint8_t> plaintext(body, 0x5a), cipher(body + 32), clear(body);
  uint8_t tag[32], check[32];
  for (auto _ : state) {
    int n = 0;
    size_t t = 0;
    EVP_EncryptInit_ex(encrypt, nullptr, nullptr, nullptr, zeroIv);
    EVP_EncryptUpdate(encrypt, cipher.data(), &n, plaintext.data(), int(body));
    EVP_MAC_init(sendMac, nullptr, 0, nullptr);
    EVP_MAC_update(sendMac, cipher.data(), body);
    EVP_MAC_final(sendMac, tag, &t, sizeof tag);
    std::memcpy(cipher.data() + body, tag, 10);
    EVP_MAC_init(recvMac, nullptr, 0, nullptr);
    EVP_MAC_update(recvMac, cipher.data(), body);
    EVP_MAC_final(recvMac, check, &t, sizeof check);
    if (CRYPTO_memcmp(check, cipher.data() + body, 10) != 0) {
      state.SkipWithError("mac mismatch");
      break;
    }
    EVP_DecryptInit_ex(decrypt, nullptr, nullptr, nullptr, zeroIv);
    EVP_DecryptUpdate(decrypt, clear.data(), &n, cipher.data(), int(body));
    benchmark::DoNotOptimize(clear.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kProtectPlaintext));
  EVP_MAC_CTX_free(sendMac);
  EVP_MAC_CTX_free(recvMac);
  EVP_MAC_free(mac);
  EVP_CIPHER_CTX_free(encrypt);
  EVP_CIPHER_CTX_free(decrypt);
}
BENCHMARK(BM_Protect_Peer);
BENCHMARK(BM_Protect_Peer)->Iterations(2000);

}  // namespace

}  // namespace bench_rtmfp_session
