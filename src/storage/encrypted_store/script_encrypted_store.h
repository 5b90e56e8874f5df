#pragma once
// The encrypted local store as the script classes reach it
// (api/library/data/encrypted_store_services.h): one application's
// EncryptedFileStore, made on the first request, so the store key is
// obtained (and, in keychain mode, created) only by an application that
// uses the store.

#include <memory>
#include <string>
#include <utility>

#include "api/library/data/encrypted_store_services.h"
#include "storage/encrypted_store/encrypted_file_store.h"

namespace tq {

class ScriptEncryptedFileStore final : public ScriptEncryptedStore {
 public:
  ScriptEncryptedFileStore(const ElsSettings& settings, std::string storageFolder, std::string applicationId)
      : settings_(settings), folder_(std::move(storageFolder)), id_(std::move(applicationId)) {}

  // The descriptor's <fallbackMode> and <storageMode> texts as settings.
  static ElsSettings settingsOf(const std::string& fallbackMode, const std::string& storageMode) {
    ElsSettings s;
    if (fallbackMode == "never") s.fallback = ElsSettings::Fallback::kNever;
    else if (fallbackMode == "once") s.fallback = ElsSettings::Fallback::kOnce;
    s.fileMode = storageMode == "file";
    return s;
  }

  int setItem(const std::string& name, const uint8_t* data, size_t length) override {
    return store().setItem(name, data, length);
  }
  int getItem(const std::string& name, std::vector<uint8_t>& out, bool& found) override {
    return store().getItem(name, out, found);
  }
  int removeItem(const std::string& name) override { return store().removeItem(name); }
  int reset() override { return store().reset(); }

 private:
  EncryptedFileStore& store() {
    if (!store_) store_ = std::make_unique<EncryptedFileStore>(settings_, folder_, id_);
    return *store_;
  }
  ElsSettings settings_;
  std::string folder_, id_;
  std::unique_ptr<EncryptedFileStore> store_;
};

}  // namespace tq
