/*
 * Keeps password items in one file that is read and written whole. A public item call takes
 * g_lock, loads the file into a vector, searches or changes that vector and, after a change, saves
 * it; nothing is cached between calls. The file is the magic followed by records of one presence
 * byte and five length-prefixed fields, so load and save must keep the same field order.
 */
#include "standin/security/keychain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace tq::standin::security {
namespace {

constexpr char kMagic[] = "TQKC1\n";
// Leaves out the literal's closing zero; it has to change together with kMagic.
constexpr size_t kMagicBytes = 6;
// A keychain this size is not one this stand-in wrote.
constexpr size_t kMaxFileBytes = 64u << 20;

// The bits tell an absent attribute from an empty one, since both are stored as an empty string.
struct Item {
  uint8_t present = 0;  // bit 0 service, 1 account, 2 label
  std::string service, account, label, accessible, value;
};

// Covers g_testFile and the whole load, change and save sequence. It is not recursive, so the
// helpers here rely on the caller holding it.
std::mutex g_lock;
std::string g_testFile;

// A relative or empty XDG_DATA_HOME is passed over. With HOME=/home/u the result is
// /home/u/.local/share/tq/keychain.
std::string defaultFile() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.local/share";
  }
  return base + "/tq/keychain";
}

std::string currentFile() { return g_testFile.empty() ? defaultFile() : g_testFile; }

// The length goes first, low byte first: 300 becomes 2c 01 00 00. Zero bytes inside a value
// therefore survive.
void putField(std::string& out, const std::string& s) {
  uint32_t n = static_cast<uint32_t>(s.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  out += s;
}

// Compares lengths with what remains, not with at + n, so a huge length cannot overflow the sum.
// This relies on at staying within the input.
bool takeField(const std::string& in, size_t& at, std::string& s) {
  if (in.size() - at < 4) return false;
  uint32_t n = 0;
  // Without the step through uint8_t, a byte from 0x80 up could be sign-extended and spill into
  // the higher bits.
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
  at += 4;
  if (in.size() - at < n) return false;
  s.assign(in, at, n);
  at += n;
  return true;
}

// Reads the items; false when the file exists but is not a keychain.
bool load(std::vector<Item>& items) {
  items.clear();
  int fd = ::open(currentFile().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // No file yet means an empty keychain. Other failures, such as a symbolic link refused by
  // O_NOFOLLOW, are errors.
  if (fd < 0) return errno == ENOENT;
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > kMaxFileBytes) break;
  }
  ::close(fd);
  // A partly read file must not pass for a shorter keychain, because the next save would drop the
  // rest.
  if (n < 0 || bytes.size() > kMaxFileBytes) return false;
  if (bytes.size() < kMagicBytes || bytes.compare(0, kMagicBytes, kMagic) != 0) return false;
  size_t at = kMagicBytes;
  while (at < bytes.size()) {
    Item item;
    item.present = static_cast<uint8_t>(bytes[at++]);
    if (item.present > 7) return false;
    if (!takeField(bytes, at, item.service) || !takeField(bytes, at, item.account) ||
        !takeField(bytes, at, item.label) || !takeField(bytes, at, item.accessible) ||
        !takeField(bytes, at, item.value))
      return false;
    items.push_back(std::move(item));
  }
  return true;
}

// Starts after the leading slash and stops before the last name: /a/b/keychain makes /a and /a/b.
// Folders that exist keep their mode.
bool makeFolders(const std::string& file) {
  for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
    std::string folder = file.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool save(const std::vector<Item>& items) {
  std::string bytes(kMagic, kMagicBytes);
  for (const Item& item : items) {
    bytes.push_back(static_cast<char>(item.present));
    putField(bytes, item.service);
    putField(bytes, item.account);
    putField(bytes, item.label);
    putField(bytes, item.accessible);
    putField(bytes, item.value);
  }
  std::string file = currentFile();
  if (!makeFolders(file)) return false;
  std::string temporary = file + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // The mode given to open counts only for a new file, so a leftover temporary file is narrowed
  // before the first byte is written.
  bool ok = ::fchmod(fd, 0600) == 0;
  // A write may take part of the bytes; the loop goes on from there, and a result of zero ends it
  // as a failure.
  for (size_t at = 0; ok && at < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else at += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename gives it the real name.
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// An item lacking a named attribute does not match, even when the query asks for an empty string.
// A query naming nothing matches every item, and accessible is not compared.
bool matches(const Item& item, const SecItemQuery& q) {
  if (q.service && (!(item.present & 1) || item.service != *q.service)) return false;
  if (q.account && (!(item.present & 2) || item.account != *q.account)) return false;
  if (q.label && (!(item.present & 4) || item.label != *q.label)) return false;
  return true;
}

}  // namespace

OSStatus SecItemAdd(const SecItemQuery& attributes, const std::string& value) {
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<Item> items;
  if (!load(items)) return errSecIO;
  Item item;
  item.present = static_cast<uint8_t>((attributes.service ? 1 : 0) | (attributes.account ? 2 : 0) |
                                      (attributes.label ? 4 : 0));
  item.service = attributes.service.value_or("");
  item.account = attributes.account.value_or("");
  item.label = attributes.label.value_or("");
  item.accessible = attributes.accessible;
  item.value = value;
  // The presence bits are part of the identity: an item without an account and one with an empty
  // account can both exist.
  for (const Item& other : items) {
    if (other.present == item.present && other.service == item.service && other.account == item.account &&
        other.label == item.label)
      return errSecDuplicateItem;
  }
  items.push_back(std::move(item));
  return save(items) ? errSecSuccess : errSecIO;
}

OSStatus SecItemCopyMatching(const SecItemQuery& query, std::string* value) {
  if (!value) return errSecParam;
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<Item> items;
  if (!load(items)) return errSecIO;
  // With several matches the first in file order, the earliest added, answers.
  for (const Item& item : items) {
    if (matches(item, query)) {
      *value = item.value;
      return errSecSuccess;
    }
  }
  return errSecItemNotFound;
}

OSStatus SecItemUpdate(const SecItemQuery& query, const std::string& value) {
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<Item> items;
  if (!load(items)) return errSecIO;
  bool found = false;
  for (Item& item : items) {
    if (matches(item, query)) {
      item.value = value;
      found = true;
    }
  }
  if (!found) return errSecItemNotFound;
  return save(items) ? errSecSuccess : errSecIO;
}

OSStatus SecItemDelete(const SecItemQuery& query) {
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<Item> items;
  if (!load(items)) return errSecIO;
  size_t before = items.size();
  std::erase_if(items, [&](const Item& item) { return matches(item, query); });
  if (items.size() == before) return errSecItemNotFound;
  return save(items) ? errSecSuccess : errSecIO;
}

void setKeychainFileForTesting(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_testFile = path;
}

std::string keychainFile() {
  std::lock_guard<std::mutex> guard(g_lock);
  return currentFile();
}

}  // namespace tq::standin::security
