#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/crypto/aes_cbc.h"
#include "standin/security/keychain.h"
#include "storage/encrypted_store/els_format.h"
#include "storage/encrypted_store/encrypted_file_store.h"

namespace tq {
namespace {

struct StoreFolder {
  std::string dir;
  StoreFolder() {
    char pattern[] = "/tmp/tq-els-XXXXXX";
    dir = mkdtemp(pattern);
    standin::security::setKeychainFileForTesting(dir + "/keychain/items");
  }
  ~StoreFolder() {
    standin::security::setKeychainFileForTesting("");
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string storage() const { return dir + "/storage"; }
};

ElsBytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return ElsBytes(std::istreambuf_iterator<char>(in), {});
}
void writeBytes(const std::string& path, const ElsBytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
const uint8_t* u8(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

bool zeroRandom(uint8_t* out, size_t n) {
  if (n) std::memset(out, 0xA5, n);
  return true;
}

std::string itemText(EncryptedFileStore& store, const std::string& name) {
  std::vector<uint8_t> out;
  bool found = false;
  int code = store.getItem(name, out, found);
  if (code != 0) return "code " + std::to_string(code);
  return found ? std::string(out.begin(), out.end()) : "<none>";
}

ElsSettings settings(ElsSettings::Fallback fallback, bool fileMode = false) {
  ElsSettings s;
  s.fallback = fallback;
  s.fileMode = fileMode;
  return s;
}

TEST(ElsRecordArea, RecordsAreSizedFreedAndReused) {
  ElsRecordArea area;
  const int64_t app = elsTextHash(u8("app"), 3);
  auto only = [&](size_t index) { return area.records().at(index); };
  ASSERT_TRUE(area.set("k", u8("abc"), 3, app, zeroRandom));
  ASSERT_EQ(area.records().size(), 1u);
  EXPECT_EQ(only(0).nameArea(), 16u);
  EXPECT_EQ(only(0).dataArea(), 16u);
  EXPECT_EQ(only(0).slack, 13u);
  std::string forty(40, 'x');
  ASSERT_TRUE(area.set("k", u8(forty.c_str()), 40, app, zeroRandom));
  ASSERT_EQ(area.records().size(), 2u);
  EXPECT_EQ(only(0).nameLength, 0u);  // the old record, freed
  EXPECT_EQ(only(0).dataLength, 32u);
  EXPECT_EQ(only(1).dataArea(), 48u);
  EXPECT_EQ(only(1).slack, 8u);
  ASSERT_TRUE(area.set("k", u8("0123456789"), 10, app, zeroRandom));
  ASSERT_EQ(area.records().size(), 2u);
  EXPECT_EQ(only(1).dataLength, 10u);
  EXPECT_EQ(only(1).slack, 38u);
  // A new item that fits the freed record takes it.
  ASSERT_TRUE(area.set("m", u8("hello"), 5, app, zeroRandom));
  ASSERT_EQ(area.records().size(), 2u);
  EXPECT_EQ(only(0).nameLength, 1u);
  EXPECT_EQ(only(0).dataLength, 5u);
  EXPECT_EQ(only(0).slack, 11u);
  ElsBytes out;
  ASSERT_TRUE(area.get("k", app, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "0123456789");
  ASSERT_TRUE(area.get("m", app, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "hello");
  EXPECT_FALSE(area.get("m", app + 1, out) && std::string(out.begin(), out.end()) == "hello");
  // Removing frees the record; a removed item is gone.
  EXPECT_TRUE(area.remove("m", zeroRandom));
  EXPECT_FALSE(area.get("m", app, out));
  EXPECT_FALSE(area.remove("m", zeroRandom));
  EXPECT_FALSE(area.set("", u8("x"), 1, app, zeroRandom));
  // Empty data is an item too.
  ASSERT_TRUE(area.set("empty", nullptr, 0, app, zeroRandom));
  ASSERT_TRUE(area.get("empty", app, out));
  EXPECT_TRUE(out.empty());
}

// A hostile file may name an item twice: the copy set last is the one read,
// and a removed item does not come back from an older copy.
TEST(ElsRecordArea, DuplicateNamesNeverShadowTheNewestItem) {
  ElsBytes name(16, 0);
  std::memcpy(name.data(), "dup", 3);
  ElsBytes plain;
  auto header = [&](uint32_t d, uint32_t n, uint32_t s) {
    for (uint32_t v : {d, n, s, 0u})
      for (int i = 0; i < 4; ++i) plain.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  header(0, 3, 0);  // a small first copy
  plain.insert(plain.end(), name.begin(), name.end());
  header(16, 3, 48);  // a larger second one
  plain.insert(plain.end(), name.begin(), name.end());
  plain.resize(plain.size() + 64, 0x77);
  ElsRecordArea area;
  ASSERT_TRUE(area.adopt(plain));
  std::string big(40, 'n');
  ASSERT_TRUE(area.set("dup", u8(big.c_str()), 40, 9, zeroRandom));
  ElsBytes out;
  ASSERT_TRUE(area.get("dup", 9, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), big);
  ASSERT_TRUE(area.adopt(plain));
  EXPECT_TRUE(area.remove("dup", zeroRandom));
  EXPECT_FALSE(area.get("dup", 9, out));
}

TEST(ElsFormat, ItemHashAndFileKey) {
  // The hash: length << 32, then each byte from the last to the first.
  EXPECT_EQ(elsTextHash(nullptr, 0), 0);
  int64_t h = int64_t(1) << 32;
  h = (h >> 28) ^ int64_t(uint64_t(h) << 4) ^ int64_t(int8_t('a'));
  EXPECT_EQ(elsTextHash(u8("a"), 1), h);
  EXPECT_NE(elsTextHash(u8("\x80"), 1), elsTextHash(u8("\x00"), 1));
  uint8_t store[32], out[32];
  for (int i = 0; i < 32; ++i) store[i] = static_cast<uint8_t>(i * 7);
  // An empty id leaves the key unmixed (no division by its length).
  ASSERT_TRUE(elsFileKey(store, "", out));
  EXPECT_EQ(std::memcmp(out, store, 32), 0);
  ASSERT_TRUE(elsFileKey(store, "a", out));
  // Byte 0 gets 'a' from i = 0, 32, 64 and 96; byte 4 from 4, 36 and 68.
  EXPECT_EQ(out[0], static_cast<uint8_t>(store[0] + 4 * 'a'));
  EXPECT_EQ(out[4], static_cast<uint8_t>(store[4] + 3 * 'a'));
  EXPECT_TRUE(elsFileKey(store, std::string(255, 'z'), out));
  EXPECT_FALSE(elsFileKey(store, std::string(256, 'z'), out));
}

// A v2 image around a plaintext area that may lie (built without the area's
// checks).
ElsBytes imageOf(const ElsBytes& plain, const uint8_t key[32], uint32_t version = kElsVersion) {
  ElsBytes out(kElsHeaderBytes + plain.size(), 0);
  std::memcpy(out.data(), "ELS\n", 4);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(version >> (8 * i));
  for (int i = 0; i < 16; ++i) out[16 + i] = static_cast<uint8_t>(i + 1);
  EXPECT_TRUE(aesCbcTransform(true, key, 32, &out[16], kElsCheckPlaintext, 16, &out[32]));
  EXPECT_TRUE(aesCbcTransform(true, key, 32, &out[16], plain.data(), plain.size(), &out[48]));
  return out;
}

ElsBytes recordHeader(uint32_t d, uint32_t n, uint32_t s) {
  ElsBytes h(16, 0);
  for (int i = 0; i < 4; ++i) {
    h[i] = static_cast<uint8_t>(d >> (8 * i));
    h[4 + i] = static_cast<uint8_t>(n >> (8 * i));
    h[8 + i] = static_cast<uint8_t>(s >> (8 * i));
  }
  return h;
}

TEST(ElsFormat, HostileFilesAreRefusedWhole) {
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(200 - i);
  ElsRecordArea area;
  ASSERT_TRUE(area.set("name", u8("some data"), 9, 5, zeroRandom));
  ASSERT_TRUE(area.set("other", u8("more"), 4, 5, zeroRandom));
  ElsBytes good;
  ASSERT_TRUE(encodeElsFile(area, key, elsSystemRandom, good));
  ElsRecordArea back;
  ASSERT_EQ(decodeElsFile(good, key, key, back), ElsDecode::kOk);
  ElsBytes out;
  ASSERT_TRUE(back.get("other", 5, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "more");
  // Cut at every byte: the format has no total length, so a cut between
  // two records is a store of the records before it; every other cut is
  // refused whole.
  ASSERT_EQ(good.size(), 144u);
  for (size_t cut = 0; cut < good.size(); ++cut) {
    ElsBytes part(good.begin(), good.begin() + cut);
    ElsDecode result = decodeElsFile(part, key, key, back);
    if (cut == 48 || cut == 96) {
      EXPECT_EQ(result, ElsDecode::kOk) << cut;
      EXPECT_EQ(back.records().size(), (cut - 48) / 48);
    } else {
      EXPECT_NE(result, ElsDecode::kOk) << cut;
      EXPECT_TRUE(back.empty());
    }
  }
  uint8_t otherKey[32] = {1};
  EXPECT_EQ(decodeElsFile(good, key, otherKey, back), ElsDecode::kWrongKey);

  ElsBytes pad(16, 0);
  auto join = [](std::initializer_list<ElsBytes> parts) {
    ElsBytes all;
    for (const ElsBytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* name;
    ElsBytes file;
    ElsDecode expected;
  } cases[] = {
      {"wrong version", imageOf(join({recordHeader(1, 1, 15), pad, pad}), key, 3), ElsDecode::kWrongVersion},
      {"data past the area", imageOf(join({recordHeader(64, 1, 0), pad, pad}), key), ElsDecode::kDamaged},
      {"name past the area", imageOf(join({recordHeader(1, 33, 15), pad, pad}), key), ElsDecode::kDamaged},
      {"2^31 data length", imageOf(join({recordHeader(0x80000000u, 1, 0), pad, pad}), key), ElsDecode::kDamaged},
      {"lengths that wrap 32 bits", imageOf(join({recordHeader(0xFFFFFFF0u, 1, 0x20), pad, pad}), key),
       ElsDecode::kDamaged},
      {"huge slack", imageOf(join({recordHeader(1, 1, 0xFFFFFFFFu), pad, pad}), key), ElsDecode::kDamaged},
      {"slack leaving part blocks", imageOf(join({recordHeader(3, 4, 9), pad, ElsBytes(12, 0), recordHeader(0, 0, 4), ElsBytes(4, 0)}), key),
       ElsDecode::kDamaged},
      {"a header cut short", imageOf(join({recordHeader(1, 1, 1), pad, pad}), key), ElsDecode::kDamaged},
      {"not blocks", ElsBytes(good.begin(), good.end() - 1), ElsDecode::kDamaged},
      {"empty", ElsBytes(), ElsDecode::kDamaged},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeElsFile(c.file, key, key, back), c.expected) << c.name;
    EXPECT_TRUE(back.empty()) << c.name;
  }
  // An area must be whole blocks, or its image could not be written again.
  ElsBytes partBlocks = join({recordHeader(1, 1, 1), pad});
  partBlocks.resize(34);
  EXPECT_FALSE(back.adopt(partBlocks));
  EXPECT_TRUE(back.empty());
  // A record with slack 0 and a data area of part blocks gets its slack.
  ASSERT_EQ(decodeElsFile(imageOf(join({recordHeader(3, 1, 0), pad, pad}), key), key, key, back), ElsDecode::kOk);
  EXPECT_EQ(back.records().at(0).slack, 13u);
}

TEST(EncryptedFileStore, ItemsPersistEncryptedAcrossStores) {
  StoreFolder folder;
  {
    EncryptedFileStore store(settings(ElsSettings::Fallback::kNever), folder.storage(), "com.example.app");
    ASSERT_TRUE(store.keyAvailable());
    EXPECT_FALSE(store.hasMirror());
    EXPECT_EQ(store.setItem("secret-name", u8("PLAINTEXT-VALUE"), 15), 0);
    EXPECT_EQ(store.setItem("b", u8("bee"), 3), 0);
    EXPECT_EQ(itemText(store, "secret-name"), "PLAINTEXT-VALUE");
  }
  std::string path = folder.storage() + "/com.example.app/ELS/com.example.app.dat";
  ElsBytes file = readBytes(path);
  ASSERT_FALSE(file.empty());
  std::string text(file.begin(), file.end());
  EXPECT_EQ(text.find("PLAINTEXT-VALUE"), std::string::npos);
  EXPECT_EQ(text.find("secret-name"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EncryptedFileStore again(settings(ElsSettings::Fallback::kNever), folder.storage(), "com.example.app");
  EXPECT_EQ(itemText(again, "secret-name"), "PLAINTEXT-VALUE");
  EXPECT_EQ(again.removeItem("secret-name"), 0);
  EXPECT_EQ(itemText(again, "secret-name"), "<none>");
  EXPECT_EQ(itemText(again, "b"), "bee");
  // Another application's id mixes another file key.
  EncryptedFileStore other(settings(ElsSettings::Fallback::kNever), folder.storage(), "com.example.other");
  EXPECT_EQ(itemText(other, "b"), "<none>");
  EXPECT_EQ(again.reset(), 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(again.reset(), 0);  // no file: still 0
}

TEST(EncryptedFileStore, ApplicationIdsOfEveryLength) {
  StoreFolder folder;
  EncryptedFileStore empty(settings(ElsSettings::Fallback::kNever), folder.storage(), "");
  EXPECT_EQ(empty.setItem("a", u8("1"), 1), 0);
  EXPECT_EQ(itemText(empty, "a"), "1");
  EncryptedFileStore longest(settings(ElsSettings::Fallback::kNever), folder.storage(), std::string(255, 'i'));
  // 255 bytes pass the key's mixing; the file system's name limit answers.
  int code = longest.setItem("a", u8("1"), 1);
  EXPECT_TRUE(code == 0 || code == 2) << code;
  for (const std::string& bad : {std::string(256, 'i'), std::string(1000, 'i'), std::string("../escape"),
                                 std::string(".."), std::string("a\0b", 3)}) {
    EncryptedFileStore store(settings(ElsSettings::Fallback::kNever), folder.storage(), bad);
    EXPECT_EQ(store.setItem("a", u8("1"), 1), 2) << bad.size();
    EXPECT_EQ(itemText(store, "a"), "<none>");
  }
  EXPECT_NE(access((folder.dir + "/escape").c_str(), F_OK), 0);
}

TEST(EncryptedFileStore, UnreadableStoreIsSetAsideNotOverwritten) {
  StoreFolder folder;
  std::string path;
  {
    EncryptedFileStore store(settings(ElsSettings::Fallback::kNever), folder.storage(), "app");
    ASSERT_EQ(store.setItem("old", u8("kept"), 4), 0);
    path = store.storeFilePath();
  }
  ElsBytes original = readBytes(path);
  ElsBytes damaged = original;
  damaged[40] ^= 0x55;  // the check block
  writeBytes(path, damaged);
  {
    // With the mirror, an unreadable file fails the set and stays as it is.
    EncryptedFileStore store(settings(ElsSettings::Fallback::kDefault), folder.storage(), "app");
    EXPECT_EQ(store.setItem("new", u8("x"), 1), 2);
    EXPECT_EQ(readBytes(path), damaged);
  }
  {
    EncryptedFileStore store(settings(ElsSettings::Fallback::kNever), folder.storage(), "app");
    EXPECT_EQ(itemText(store, "old"), "<none>");
    EXPECT_EQ(store.setItem("new", u8("fresh"), 5), 0);
    EXPECT_EQ(readBytes(path + ".unreadable"), damaged);
    EXPECT_EQ(itemText(store, "new"), "fresh");
    EXPECT_EQ(itemText(store, "old"), "<none>");
  }
  // Put the original back beside: the right bytes still read.
  writeBytes(path, original);
  EncryptedFileStore store(settings(ElsSettings::Fallback::kNever), folder.storage(), "app");
  EXPECT_EQ(itemText(store, "old"), "kept");
  // A save that cannot be written leaves the old store whole.
  ASSERT_EQ(mkdir((path + ".new").c_str(), 0700), 0);
  EXPECT_EQ(store.setItem("later", u8("y"), 1), 2);
  EXPECT_EQ(readBytes(path), original);
  EXPECT_EQ(itemText(store, "later"), "<none>");
  EXPECT_EQ(itemText(store, "old"), "kept");
}

TEST(EncryptedFileStore, AnotherKeyFallsBackToTheMirror) {
  StoreFolder folder;
  {
    EncryptedFileStore store(settings(ElsSettings::Fallback::kDefault), folder.storage(), "app");
    ASSERT_TRUE(store.hasMirror());
    ASSERT_EQ(store.setItem("a", u8("from store"), 10), 0);
  }
  // A mirror item written by an older player for the same name.
  standin::security::SecItemQuery q;
  q.label = std::string("Ybpjr.FUR");
  q.account = std::string("a");
  ASSERT_EQ(standin::security::SecItemAdd(q, "from mirror"), 0);
  // A new store key (the keychain's key item gone): the file no longer loads.
  standin::security::SecItemQuery keyItem;
  keyItem.service = keyItem.account = std::string("Qkqua_YGB_TGU");
  ASSERT_EQ(standin::security::SecItemDelete(keyItem), 0);
  EncryptedFileStore store(settings(ElsSettings::Fallback::kDefault), folder.storage(), "app");
  EXPECT_EQ(itemText(store, "a"), "from mirror");
  EncryptedFileStore never(settings(ElsSettings::Fallback::kNever), folder.storage(), "app");
  EXPECT_EQ(itemText(never, "a"), "<none>");
}

TEST(EncryptedFileStore, FallbackOnceMirrorsOnlyUntilTheStoreExists) {
  StoreFolder folder;
  std::string path;
  {
    EncryptedFileStore first(settings(ElsSettings::Fallback::kOnce), folder.storage(), "app");
    path = first.storeFilePath();
    // No store yet: an empty one is written at once, and the mirror kept.
    EXPECT_TRUE(first.hasMirror());
    EXPECT_EQ(readBytes(path).size(), kElsHeaderBytes);
    // A set takes the name out of the mirror: the store's item is the one read.
    standin::security::SecItemQuery q;
    q.label = std::string("Ybpjr.FUR");
    q.account = std::string("a");
    ASSERT_EQ(standin::security::SecItemAdd(q, "mirror copy"), 0);
    ASSERT_EQ(first.setItem("a", u8("store copy"), 10), 0);
    std::string value;
    EXPECT_EQ(standin::security::SecItemCopyMatching(q, &value), standin::security::errSecItemNotFound);
    EXPECT_EQ(itemText(first, "a"), "store copy");
  }
  EncryptedFileStore second(settings(ElsSettings::Fallback::kOnce), folder.storage(), "app");
  EXPECT_FALSE(second.hasMirror());
  EXPECT_EQ(itemText(second, "a"), "store copy");
}

TEST(EncryptedFileStore, FileModeKeyIsMaskedAndANewKeyFileLosesTheStore) {
  StoreFolder folder;
  std::string keyFile = folder.storage() + "/.zoasdk/.els/.kuser";
  {
    EncryptedFileStore store(settings(ElsSettings::Fallback::kNever, true), folder.storage(), "app");
    ASSERT_TRUE(store.keyAvailable());
    ASSERT_EQ(store.setItem("a", u8("file mode"), 9), 0);
  }
  EXPECT_EQ(readBytes(keyFile).size(), 64u);
  {
    EncryptedFileStore store(settings(ElsSettings::Fallback::kNever, true), folder.storage(), "app");
    EXPECT_EQ(itemText(store, "a"), "file mode");
  }
  ASSERT_EQ(unlink(keyFile.c_str()), 0);
  EncryptedFileStore store(settings(ElsSettings::Fallback::kNever, true), folder.storage(), "app");
  EXPECT_EQ(itemText(store, "a"), "<none>");
}

TEST(EncryptedFileStore, OlderFileIsMovedAndRead) {
  StoreFolder folder;
  // The store key, made and kept by a first store.
  { EncryptedFileStore first(settings(ElsSettings::Fallback::kNever), folder.storage(), "app"); }
  standin::security::SecItemQuery keyItem;
  keyItem.service = keyItem.account = std::string("Qkqua_YGB_TGU");
  std::string storeKey;
  ASSERT_EQ(standin::security::SecItemCopyMatching(keyItem, &storeKey), 0);
  ASSERT_EQ(storeKey.size(), 32u);
  ElsRecordArea area;
  ASSERT_TRUE(area.set("legacy", u8("old bytes"), 9, elsTextHash(u8("app"), 3), elsSystemRandom));
  ElsBytes file(16, 0x11);
  file.resize(16 + area.bytes().size());
  ASSERT_TRUE(aesCbcTransform(true, u8(storeKey.data()), 32, file.data(), area.bytes().data(), area.bytes().size(),
                              file.data() + 16));
  std::string olderFolder = folder.storage() + "/Kelvo/ZOA/ELS";
  ASSERT_EQ(std::system(("mkdir -p '" + olderFolder + "'").c_str()), 0);
  writeBytes(olderFolder + "/app.dat", file);
  EncryptedFileStore store(settings(ElsSettings::Fallback::kNever), folder.storage(), "app");
  EXPECT_EQ(itemText(store, "legacy"), "old bytes");
  EXPECT_NE(access((olderFolder + "/app.dat").c_str(), F_OK), 0);
  // Written back in the new format.
  ASSERT_EQ(store.setItem("legacy", u8("new"), 3), 0);
  ElsBytes now = readBytes(store.storeFilePath());
  EXPECT_EQ(std::memcmp(now.data(), "ELS\n", 4), 0);
}

}  // namespace
}  // namespace tq
