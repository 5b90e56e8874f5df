/*
 * Keeps the records in a vector searched in registration order; initialising sets a record's
 * state, and that state decides which finalizers run when the registry goes.
 */
#include "player/core/extensions/extension_packages.h"

namespace tq {

ExtensionPackages::~ExtensionPackages() {
  for (auto& record : records_)
    if (record->state() == ExtensionState::kInitialized) record->runFinalizer();
}

ExtensionRecord* ExtensionPackages::registerExtension(ExtensionRecordFields fields) {
  if (fields.extensionId.empty() || findExtension(fields.extensionId.c_str())) return nullptr;
  // The vector may move its elements as it grows, but the record itself stays put on the heap, so
  // pointers handed out earlier remain valid.
  records_.push_back(std::make_shared<StaticNativeExtension>(std::move(fields), hiddenSymbols_));
  return records_.back().get();
}

ExtensionRecord* ExtensionPackages::findExtension(const char* id) const {
  if (!id) return nullptr;
  for (const auto& record : records_)
    if (record->extensionId() == id) return record.get();
  return nullptr;
}

std::shared_ptr<ExtensionRecord> ExtensionPackages::share(const ExtensionRecord* record) const {
  for (const auto& r : records_)
    if (r.get() == record) return r;
  return nullptr;
}

bool ExtensionPackages::initializeExtension(ExtensionRecord& record) {
  // A record whose initializer failed runs it again on the next call.
  if (record.state() != ExtensionState::kInitialized)
    record.setState(record.runInitializer() ? ExtensionState::kInitialized : ExtensionState::kInitializationFailed);
  return record.state() == ExtensionState::kInitialized;
}

}  // namespace tq
