/*
 * Keeps an application's named items in one encrypted file, with an optional keychain mirror for
 * items not yet in that file. The constructor obtains the store key, derives the file key and
 * picks the mirror by the fallback setting. The item calls take the lock and load the file on
 * demand into area_; each change is then written back as a whole new file. Reads try the file
 * first and then the mirror, while writes and removals delete the mirror's copy. Without a valid
 * file key only the mirror can answer.
 */
#include "storage/encrypted_store/encrypted_file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "standin/security/keychain.h"

namespace tq {
namespace {

namespace sec = standin::security;

const char kKeyItemName[] = "Qkqua_YGB_TGU";
// Twice the key size: the file holds two 32-byte halves that give the key only when combined.
constexpr size_t kKeyFileBytes = 64;

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool fileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The whole file; false when it cannot be read. A missing file is
// `missing` (and false).
bool readWholeFile(const std::string& path, ElsBytes& out, bool& missing) {
  missing = false;
  out.clear();
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. That failure
  // is not ENOENT, so the caller sees an unreadable file and not a missing one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    missing = errno == ENOENT;
    return false;
  }
  struct stat st {};
  // Checked on the open descriptor, so the file tested is the file read. Folders and devices are
  // refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buffer[65536];
  ssize_t n;
  // The size from fstat only reserves memory; reading goes on until end of file, so a file that
  // has changed length since is still read to its end.
  while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return true;
}

bool makeFolders(const std::string& folder) {
  // The search starts at 1 to step over a leading slash: "/a/b" makes "/a" and then "/a/b".
  // Folders that already exist are accepted, so the call can be repeated.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string part = slash == std::string::npos ? folder : folder.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Written beside the file and renamed over it: the old file stays whole
// until the new one is.
bool writeFileAtomically(const std::string& path, const uint8_t* data, size_t size) {
  if (!makeFolders(parentOf(path))) return false;
  // The same folder means the same file system, which rename() needs to replace the old file in
  // one step.
  std::string temporary = path + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = true;
  // write() may take only part of the data, so the loop continues from where it stopped. A result
  // of 0 counts as failure, or the loop could spin forever.
  for (size_t at = 0; ok && at < size;) {
    ssize_t n = ::write(fd, data + at, size - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else at += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on a file with missing content.
  ok = ok && ::fsync(fd) == 0;
  // close() stands on the left so that it runs even after an earlier failure.
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

void wipe(void* p, size_t n) {
  // Writes through a volatile pointer have to be carried out; plain ones could be dropped as the
  // memory is not read again.
  volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
  while (n--) *b++ = 0;
}

sec::SecItemQuery keyItemQuery() {
  sec::SecItemQuery q;
  q.service = std::string(kKeyItemName);
  q.account = std::string(kKeyItemName);
  return q;
}

}  // namespace

EncryptedFileStore::EncryptedFileStore(const ElsSettings& settings, std::string applicationStorageFolder,
                                       std::string applicationId)
    : settings_(settings), folder_(std::move(applicationStorageFolder)), applicationId_(std::move(applicationId)) {
  applicationHash_ =
      elsTextHash(reinterpret_cast<const uint8_t*>(applicationId_.data()), applicationId_.size());
  obtainKey();
  // The order matters: elsFileKey reads storeKey_, which means something only when keyAvailable_
  // is true. While the result is false, setItem() fails and the file is never read.
  fileKeyValid_ = keyAvailable_ && validApplicationId() && elsFileKey(storeKey_, applicationId_, fileKey_);
  if (settings_.fallback == ElsSettings::Fallback::kDefault) {
    mirror_ = std::make_unique<KeychainItemStore>();
  } else if (settings_.fallback == ElsSettings::Fallback::kOnce && validApplicationId()) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    migrateOlderFile();
    // In kOnce mode the absence of the store file marks the first run. Saving the still empty area
    // creates a file with only a header, so the next construction finds it and sets up no mirror.
    // If the file cannot be made, the mirror is set up again next time.
    if (!fileExists(storeFilePath())) {
      if (fileKeyValid_) save();
      mirror_ = std::make_unique<KeychainItemStore>();
    }
  }
}

EncryptedFileStore::~EncryptedFileStore() {
  wipe(storeKey_, sizeof storeKey_);
  wipe(fileKey_, sizeof fileKey_);
}

bool EncryptedFileStore::validApplicationId() const {
  // The id names a folder and a file: no separator, NUL or dot folder, and
  // short enough for a file name.
  if (applicationId_.size() > kElsMaxApplicationIdBytes) return false;
  if (applicationId_.find('/') != std::string::npos || applicationId_.find('\0') != std::string::npos) return false;
  return applicationId_ != "." && applicationId_ != "..";
}

std::string EncryptedFileStore::storeFilePath() const {
  // Folder "/d" and id "app" give "/d/app/ELS/app.dat". The id goes in unchecked, so
  // validApplicationId() has to hold before the path is used.
  return folder_ + "/" + applicationId_ + "/ELS/" + applicationId_ + ".dat";
}

void EncryptedFileStore::obtainKey() {
  keyAvailable_ = false;
  if (!settings_.fileMode) {
    std::string value;
    if (sec::SecItemCopyMatching(keyItemQuery(), &value) == sec::errSecSuccess && value.size() == kElsStoreKeyBytes) {
      std::memcpy(storeKey_, value.data(), kElsStoreKeyBytes);
      keyAvailable_ = true;
    } else if (elsSystemRandom(storeKey_, kElsStoreKeyBytes)) {
      sec::SecItemQuery q = keyItemQuery();
      q.accessible = "kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly";
      // A new key counts as available only once the keychain has kept it; data encrypted under a
      // key that was not stored could not be read in the next run.
      keyAvailable_ = sec::SecItemAdd(q, std::string(reinterpret_cast<char*>(storeKey_), kElsStoreKeyBytes)) ==
                      sec::errSecSuccess;
    }
    wipe(value.data(), value.size());
    return;
  }
  // File mode: each key byte i is file byte i XOR file byte 63 - i, so the
  // key never stands in the file in clear.
  std::string keyFile = folder_ + "/.zoasdk/.els/.kuser";
  ElsBytes bytes;
  bool missing = false;
  if (readWholeFile(keyFile, bytes, missing) && bytes.size() == kKeyFileBytes) {
    for (size_t i = 0; i < kElsStoreKeyBytes; ++i) storeKey_[i] = bytes[i] ^ bytes[kKeyFileBytes - 1 - i];
    keyAvailable_ = true;
    wipe(bytes.data(), bytes.size());
    return;
  }
  bytes.assign(kKeyFileBytes, 0);
  if (!elsSystemRandom(bytes.data(), kKeyFileBytes)) return;
  std::string value;
  // Carries over a key already in the keychain, so files written under it still open. The second
  // half is chosen to make the XOR come out right: key byte 0x5A with random byte 0x3C stores 0x3C
  // ^ 0x5A = 0x66, and 0x3C ^ 0x66 gives 0x5A back. Without such a key both halves stay random and
  // so does the key.
  if (settings_.fallback != ElsSettings::Fallback::kNever &&
      sec::SecItemCopyMatching(keyItemQuery(), &value) == sec::errSecSuccess && value.size() == kElsStoreKeyBytes) {
    for (size_t i = 0; i < kElsStoreKeyBytes; ++i)
      bytes[kKeyFileBytes - 1 - i] = bytes[i] ^ static_cast<uint8_t>(value[i]);
  }
  wipe(value.data(), value.size());
  for (size_t i = 0; i < kElsStoreKeyBytes; ++i) storeKey_[i] = bytes[i] ^ bytes[kKeyFileBytes - 1 - i];
  // As with the keychain, the key may be used only after it has been stored.
  keyAvailable_ = writeFileAtomically(keyFile, bytes.data(), bytes.size());
  wipe(bytes.data(), bytes.size());
}

// When both files exist the current one wins and the older is deleted. Otherwise the older is
// moved with its content unchanged; decodeElsFile reads either format, and the next save() writes
// the current one.
bool EncryptedFileStore::migrateOlderFile() {
  std::string older = folder_ + "/Kelvo/ZOA/ELS/" + applicationId_ + ".dat";
  if (!fileExists(older)) return true;
  std::string path = storeFilePath();
  if (fileExists(path)) return ::unlink(older.c_str()) == 0;
  return makeFolders(parentOf(path)) && ::rename(older.c_str(), path.c_str()) == 0;
}

EncryptedFileStore::Load EncryptedFileStore::ensureLoaded() {
  // An empty area does not count as loaded, so a store without records reads its file again on
  // each call. Callers hold lock_.
  if (!area_.empty()) return Load::kLoaded;
  if (!fileKeyValid_) return Load::kUnreadable;
  migrateOlderFile();
  ElsBytes bytes;
  bool missing = false;
  // A missing file is the normal start of a new store, and setItem() goes on from an empty area.
  // Any other read failure must stay distinct, or the first save would replace a file that is
  // still there.
  if (!readWholeFile(storeFilePath(), bytes, missing)) return missing ? Load::kMissing : Load::kUnreadable;
  if (decodeElsFile(bytes, storeKey_, fileKey_, area_) != ElsDecode::kOk) return Load::kUnreadable;
  return Load::kLoaded;
}

bool EncryptedFileStore::save() {
  ElsBytes image;
  if (!encodeElsFile(area_, fileKey_, elsSystemRandom, image)) return false;
  return writeFileAtomically(storeFilePath(), image.data(), image.size());
}

int EncryptedFileStore::setItem(const std::string& name, const uint8_t* data, size_t length) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Otherwise getItem() could fall back to this older value once the item is gone from the file.
  if (mirror_) mirror_->removeItem(name);
  if (!fileKeyValid_) return kElsInternalError;
  Load state = ensureLoaded();
  if (state == Load::kUnreadable) {
    // With a fallback in use the unreadable file stays where it is and the call fails; only kNever
    // goes on to start a new file.
    if (settings_.fallback != ElsSettings::Fallback::kNever) return kElsInternalError;
    // Set aside, never overwritten: the items may still be read with the
    // right key or a repair.
    std::string path = storeFilePath();
    if (fileExists(path) && ::rename(path.c_str(), (path + ".unreadable").c_str()) != 0) return kElsInternalError;
    area_.clear();
  }
  // A full copy, so that a failed save can put memory back in step with the file on disk. The
  // bytes come from a valid area, so adopt() accepts them again.
  ElsBytes before = area_.bytes();
  if (!area_.set(name, data, length, applicationHash_, elsSystemRandom)) return kElsInternalError;
  if (!save()) {
    ElsRecordArea restored;
    if (!before.empty()) restored.adopt(std::move(before));
    area_ = std::move(restored);
    return kElsInternalError;
  }
  return kElsSuccess;
}

// An item that does not exist is a success with found set to false; an error code can come only
// from the mirror.
int EncryptedFileStore::getItem(const std::string& name, std::vector<uint8_t>& out, bool& found) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  found = false;
  if (fileKeyValid_ && ensureLoaded() == Load::kLoaded && area_.get(name, applicationHash_, out)) {
    found = true;
    return kElsSuccess;
  }
  if (mirror_) return mirror_->getItem(name, out, found);
  return kElsSuccess;
}

int EncryptedFileStore::removeItem(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (mirror_) mirror_->removeItem(name);
  // The chain saves only when a record was really freed, so removing an unknown name writes
  // nothing and succeeds.
  if (fileKeyValid_ && ensureLoaded() == Load::kLoaded && area_.remove(name, elsSystemRandom) && !save())
    return kElsInternalError;
  return kElsSuccess;
}

int EncryptedFileStore::reset() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (mirror_) mirror_->reset();
  // Memory is dropped along with the file, but the keys stay, so a later setItem() starts a new
  // file under the same key. With an invalid id there is no file path to delete.
  area_.clear();
  if (!validApplicationId()) return kElsSuccess;
  std::string path = storeFilePath();
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return kElsSuccess;
  return kElsInternalError;
}

std::vector<ElsRecordArea::Record> EncryptedFileStore::recordsForTesting() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The load result is ignored: when the file is missing or unreadable the list is empty.
  ensureLoaded();
  return area_.records();
}

}  // namespace tq
