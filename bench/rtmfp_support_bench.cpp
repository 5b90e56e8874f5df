// The peer-to-peer support layer beside the same work done directly: the
// hashing, MAC and cipher wrappers against libcrypto's EVP calls on
// 1,200-byte packets; Diffie-Hellman shared secrets against a direct
// constant-time exponentiation (and GMP's mpz_powm_sec, for reference); the
// skip-list set and map with 100,000 byte-buffer keys against std::map with
// the same ordering; the timer list against std::priority_queue.
//
// Pairs are named Ours/Peer so a run with random interleaving and
// repetitions gives their ratio:
//   tq_bench_rtmfp_support --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstring>
#include <map>
#include <queue>
#include <random>
#include <vector>

#include "net/rtmfp/support/big_number.h"
#include "net/rtmfp/support/byte_buffer.h"
#include "net/rtmfp/support/crypto.h"
#include "net/rtmfp/support/ordered_set.h"
#include "net/rtmfp/support/random_source.h"
#include "net/rtmfp/support/timer_list.h"

namespace bench_rtmfp_support {

namespace {

using namespace tq::rtmfp;

// 1,200 is 75 whole 16-byte blocks, so the CBC pair can run unpadded. With a size that is not a
// multiple of 16, the block count in BM_Aes128Cbc_Ours would drop the tail.
constexpr size_t kPacket = 1200;

// The seed is fixed, so both halves of a pair work on the same bytes in each run; the low 8 bits
// of every draw are kept.
std::vector<uint8_t> packet() {
  std::vector<uint8_t> p(kPacket);
  std::mt19937 rng(1200);
  for (auto& b : p) b = uint8_t(rng());
  return p;
}

void BM_Sha256_Ours(benchmark::State& state) {
  const auto p = packet();
  Sha256 h;
  uint8_t out[32];
  for (auto _ : state) {
    h.reset();
    h.update(p.data(), p.size());
    h.finish(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kPacket));
}
BENCHMARK(BM_Sha256_Ours);

void BM_Sha256_Peer(benchmark::State& state) {
  const auto p = packet();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const EVP_MD* md = EVP_sha256();
  uint8_t out[32];
  unsigned int n = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, p.data(), p.size());
    EVP_DigestFinal_ex(ctx, out, &n);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations() * kPacket));
}
BENCHMARK(BM_Sha256_Peer);

void BM_HmacSha256_Ours(benchmark::State& state) {
  const auto p = packet();
  HmacSha256 mac;
  mac.setKey("0123456789abcdef0123456789abcdef", 32);
  uint8_t out[32];
  for (auto _ : state) {
    mac.reset();
    mac.update(p.data(), p.size());
    mac.finish(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kPacket));
}
BENCHMARK(BM_HmacSha256_Ours);

// The same construction by hand: primed pads copied per message.
void BM_HmacSha256_Peer(benchmark::State& state) {
  const auto p = packet();
  const EVP_MD* md = EVP_sha256();
  EVP_MD_CTX* inner = EVP_MD_CTX_new();
  EVP_MD_CTX* outer = EVP_MD_CTX_new();
  EVP_MD_CTX* work = EVP_MD_CTX_new();
  EVP_MD_CTX* outerWork = EVP_MD_CTX_new();
  uint8_t pad[64];
  const char* key = "0123456789abcdef0123456789abcdef";
  // The 32-byte key is extended with zeros to SHA-256's 64-byte block, then XORed with the inner
  // pad byte: '0' (0x30) gives 0x06, and bytes 32 to 63 are plain 0x36.
  for (int i = 0; i < 64; ++i) pad[i] = uint8_t((i < 32 ? key[i] : 0) ^ 0x36);
  EVP_DigestInit_ex(inner, md, nullptr);
  EVP_DigestUpdate(inner, pad, 64);
  for (int i = 0; i < 64; ++i) pad[i] = uint8_t((i < 32 ? key[i] : 0) ^ 0x5c);
  EVP_DigestInit_ex(outer, md, nullptr);
  EVP_DigestUpdate(outer, pad, 64);
  uint8_t digest[32], out[32];
  unsigned int n = 0;
  for (auto _ : state) {
    // Copying saves hashing the pad block again. inner is never finalised, so it stays primed for
    // the next message; finalising it directly would spoil it after one.
    EVP_MD_CTX_copy_ex(work, inner);
    EVP_DigestUpdate(work, p.data(), p.size());
    EVP_DigestFinal_ex(work, digest, &n);
    EVP_MD_CTX_copy_ex(outerWork, outer);
    EVP_DigestUpdate(outerWork, digest, 32);
    EVP_DigestFinal_ex(outerWork, out, &n);
    benchmark::DoNotOptimize(out);
  }
  for (auto* c : {inner, outer, work, outerWork}) EVP_MD_CTX_free(c);
  state.SetBytesProcessed(int64_t(state.iterations() * kPacket));
}
BENCHMARK(BM_HmacSha256_Peer);

const uint8_t kAesKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                             0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

void BM_Aes128Cbc_Ours(benchmark::State& state) {
  auto p = packet();
  std::vector<uint8_t> out(kPacket);
  AesCipher aes;
  aes.setKey(kAesKey, 0, false);
  for (auto _ : state) {
    uint8_t iv[16] = {};
    // The third argument counts blocks, not bytes: 1200 / 16 = 75. The zero IV is declared inside
    // the loop, so each pass encrypts from the same start.
    aes.encryptCbc(iv, p.data(), kPacket / 16, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kPacket));
}
BENCHMARK(BM_Aes128Cbc_Ours);

void BM_Aes128Cbc_Peer(benchmark::State& state) {
  auto p = packet();
  std::vector<uint8_t> out(kPacket);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kAesKey, nullptr);
  // With padding off, EVP_EncryptUpdate writes all 75 blocks and there is no final block to ask
  // for.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  for (auto _ : state) {
    uint8_t iv[16] = {};
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(ctx, out.data(), &n, p.data(), int(kPacket));
    // The last ciphertext block is what CBC would chain into a following packet, so the copy
    // stands for handing the IV back; the next pass starts from zeros again.
    std::memcpy(iv, out.data() + kPacket - 16, 16);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations() * kPacket));
}
BENCHMARK(BM_Aes128Cbc_Peer);

// Two ends of one key agreement. a gets a private key whose bytes are also kept in priv, so the
// direct OpenSSL and GMP runs can raise the same peer key to the same exponent.
struct DhPair {
  explicit DhPair(int group) {
    // Assigned in the body because size is declared after prime: in an initialiser list the
    // default size = 0 would run later and wipe the length written here.
    prime = modpGroupPrime(group, &size);
    SecureRandom random;
    for (auto* dh : {&a, &b}) {
      dh->setPrime(prime, size);
      dh->setGenerator(2);
      // The exponent is as long as the prime, 128 bytes for the 1024-bit group 2. b's key yields
      // peerKey; a's is replaced below.
      dh->generatePrivateKey(size, &random);
    }
    peerKey = b.publicKey(&peerSize);
    priv.resize(size);
    random.fill(priv.data(), size);
    a.setPrivateKey(priv.data(), size);
  }
  DhKeyAgreement a, b;
  const uint8_t* prime;
  size_t size = 0;
  const uint8_t* peerKey;
  size_t peerSize = 0;
  std::vector<uint8_t> priv;
};

void BM_DhSecret_Ours(benchmark::State& state) {
  DhPair pair(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(pair.a.computeSharedSecret(pair.peerKey, pair.peerSize));
}
BENCHMARK(BM_DhSecret_Ours)->Arg(2)->Arg(14)->Unit(benchmark::kMicrosecond);

void BM_DhSecret_Peer(benchmark::State& state) {
  DhPair pair(int(state.range(0)));
  BIGNUM* p = BN_bin2bn(pair.prime, int(pair.size), nullptr);
  BIGNUM* x = BN_bin2bn(pair.priv.data(), int(pair.size), nullptr);
  BIGNUM* y = BN_bin2bn(pair.peerKey, int(pair.peerSize), nullptr);
  BIGNUM* r = BN_new();
  BN_set_flags(x, BN_FLG_CONSTTIME);
  std::vector<uint8_t> out(pair.size);
  for (auto _ : state) {
    BN_CTX* ctx = BN_CTX_new();
    BN_mod_exp_mont_consttime(r, y, x, p, ctx, nullptr);
    // BN_bn2bin drops leading zero bytes, so a result may fill less than out; it is below p and so
    // fits.
    BN_bn2bin(r, out.data());
    BN_CTX_free(ctx);
    benchmark::DoNotOptimize(out.data());
  }
  for (auto* n : {p, x, y, r}) BN_clear_free(n);
}
BENCHMARK(BM_DhSecret_Peer)->Arg(2)->Arg(14)->Unit(benchmark::kMicrosecond);

void BM_DhSecret_GmpPowmSec(benchmark::State& state) {
  DhPair pair(int(state.range(0)));
  mpz_t p, x, y, r;
  mpz_inits(p, x, y, r, nullptr);
  // Order 1 and word size 1 mean the most significant byte comes first, the layout BN_bin2bn reads
  // too, so both libraries get equal numbers.
  mpz_import(p, pair.size, 1, 1, 1, 0, pair.prime);
  mpz_import(x, pair.size, 1, 1, 1, 0, pair.priv.data());
  mpz_import(y, pair.peerSize, 1, 1, 1, 0, pair.peerKey);
  for (auto _ : state) {
    mpz_powm_sec(r, y, x, p);
    benchmark::DoNotOptimize(r);
  }
  mpz_clears(p, x, y, r, nullptr);
}
BENCHMARK(BM_DhSecret_GmpPowmSec)->Arg(2)->Arg(14)->Unit(benchmark::kMicrosecond);

constexpr int kKeys = 100000;

// Fixed-seed keys of 16 random bytes. The vector keeps the creating reference of every buffer, so
// the keys outlive the maps that are built and torn down around them.
std::vector<ByteBuffer*> makeKeys() {
  std::vector<ByteBuffer*> keys;
  std::mt19937 rng(100000);
  for (int i = 0; i < kKeys; ++i) {
    uint8_t bytes[16];
    for (auto& b : bytes) b = uint8_t(rng());
    keys.push_back(new ByteBuffer(bytes, 16));
  }
  return keys;
}

// Built on the first call, before the timing loop starts, and then shared: both maps see the same
// pointers in the same insertion order.
const std::vector<ByteBuffer*>& sharedKeys() {
  static const std::vector<ByteBuffer*> keys = makeKeys();
  return keys;
}

// std::map's ordering over the same comparator: hash first, bytes to break ties.
struct BufferOrder {
  bool operator()(const ByteBuffer* a, const ByteBuffer* b) const {
    // Both directions are tried because neither being less means a tie. Equal bytes then give
    // false both ways, which std::map reads as the same key.
    if (byteBufferLess(a, b)) return true;
    if (byteBufferLess(b, a)) return false;
    return a->compareBuffer(b) < 0;
  }
};

// Phases: 0 insert, 1 find, 2 walk, 3 removeFirst. Each iteration builds the
// container; only the measured phase is timed.
void BM_ObjectMap_Ours(benchmark::State& state) {
  const auto& keys = sharedKeys();
  const int phase = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto* map = new ObjectMap(&byteBufferLess, &byteBufferEqual);
    if (phase != 0) {
      for (auto* k : keys) map->set(k, k);
    }
    state.ResumeTiming();
    switch (phase) {
      case 0:
        for (auto* k : keys) map->set(k, k);
        break;
      case 1:
        for (auto* k : keys) benchmark::DoNotOptimize(map->get(k));
        break;
      case 2: {
        size_t n = 0;
        map->OrderedSet::forEach([](RefObject*, void* c) {
          ++*static_cast<size_t*>(c);
          return true;
        }, &n);
        benchmark::DoNotOptimize(n);
        break;
      }
      default:
        while (map->removeFirst()) {
        }
        break;
    }
    state.PauseTiming();
    RefObject::release(map);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ObjectMap_Ours)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_ObjectMap_Peer(benchmark::State& state) {
  const auto& keys = sharedKeys();
  const int phase = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto* map = new std::map<ByteBuffer*, ByteBuffer*, BufferOrder>();
    // Entries hold references as the library's do.
    auto put = [&](ByteBuffer* k) {
      // Two references, one for the key slot and one for the value slot, as k fills both.
      RefObject::retain(k);
      RefObject::retain(k);
      auto [it, fresh] = map->emplace(k, k);
      // On a duplicate, emplace changes nothing: the old value's reference goes, the spare key
      // reference goes, and the one left belongs to the new value. Retaining first keeps the count
      // above zero when the old value is k itself.
      if (!fresh) {
        RefObject::release(it->second);
        RefObject::release(k);
        it->second = k;
      }
    };
    if (phase != 0) {
      for (auto* k : keys) put(k);
    }
    state.ResumeTiming();
    switch (phase) {
      case 0:
        for (auto* k : keys) put(k);
        break;
      case 1:
        for (auto* k : keys) {
          auto it = map->find(k);
          benchmark::DoNotOptimize(it == map->end() ? nullptr : it->second);
        }
        break;
      case 2: {
        size_t n = 0;
        for (auto& entry : *map) n += entry.second != nullptr;
        benchmark::DoNotOptimize(n);
        break;
      }
      default:
        while (!map->empty()) {
          auto it = map->begin();
          // Erasing through an iterator compares no keys, so the references may be dropped before
          // the node goes.
          RefObject::release(it->first);
          RefObject::release(it->second);
          map->erase(it);
        }
        break;
    }
    state.PauseTiming();
    // Gives back the references the map still holds, since std::map would drop just the pointers.
    // After phase 3 the map is empty and this does nothing.
    for (auto& entry : *map) {
      RefObject::release(entry.first);
      RefObject::release(entry.second);
    }
    delete map;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ObjectMap_Peer)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// A timer list on a clock moved by hand. time stays 0 while timers are scheduled, so a due time
// equals its delay, and one jump then makes them due.
struct BenchClock : TimerList {
  uint64_t time = 0;
  uint64_t now() override { return time; }
};

std::vector<int32_t> delays() {
  std::vector<int32_t> d(kKeys);
  std::mt19937 rng(7);
  // Delays run from 0 to 599,999, so the jump to 600,000 makes every timer due.
  for (auto& v : d) v = int32_t(rng() % 600000);
  return d;
}

// 100,000 timers scheduled, then all fired in due order.
void BM_TimerList_Ours(benchmark::State& state) {
  static const auto d = delays();
  std::vector<Timer*> timers;
  for (int i = 0; i < kKeys; ++i) timers.push_back(new Timer());
  for (auto _ : state) {
    BenchClock clock;
    for (int i = 0; i < kKeys; ++i) clock.schedule(timers[size_t(i)], d[size_t(i)]);
    clock.time = 600000;
    benchmark::DoNotOptimize(clock.fireDue());
  }
  for (auto* t : timers) RefObject::release(t);
}
BENCHMARK(BM_TimerList_Ours)->Unit(benchmark::kMillisecond);

struct PeerTimer {
  uint64_t due;
  uint64_t sequence;
  Timer* timer;
};
// std::priority_queue puts the greatest element on top, so ordering by later puts the earliest due
// there. Ties go by sequence: with equal due times, 3 leaves before 7, the order of scheduling.
struct PeerTimerLater {
  bool operator()(const PeerTimer& a, const PeerTimer& b) const {
    if (isEarlier(b.due, a.due)) return true;
    if (isEarlier(a.due, b.due)) return false;
    return a.sequence > b.sequence;
  }
};

void BM_TimerList_Peer(benchmark::State& state) {
  static const auto d = delays();
  std::vector<Timer*> timers;
  for (int i = 0; i < kKeys; ++i) timers.push_back(new Timer());
  for (auto _ : state) {
    std::priority_queue<PeerTimer, std::vector<PeerTimer>, PeerTimerLater> queue;
    uint64_t sequence = 0;
    for (int i = 0; i < kKeys; ++i) {
      RefObject::retain(timers[size_t(i)]);
      queue.push({uint64_t(d[size_t(i)]), sequence++, timers[size_t(i)]});
    }
    int fired = 0;
    const uint64_t now = 600000;
    while (!queue.empty() && !isEarlier(now, queue.top().due)) {
      // The pointer is copied out before pop destroys the entry. The reference taken at push keeps
      // the timer alive through onFire and is dropped after it.
      Timer* t = queue.top().timer;
      queue.pop();
      t->onFire(now);
      RefObject::release(t);
      ++fired;
    }
    benchmark::DoNotOptimize(fired);
  }
  for (auto* t : timers) RefObject::release(t);
}
BENCHMARK(BM_TimerList_Peer)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_rtmfp_support
