// One registered native extension package and the native code it brings.
//
// ExtensionRecord holds what the package's descriptor and its registration
// said. NativeExtensionLibrary adds what the extension's initializer hands
// over (its data and its two context functions) and calls them; finding
// the initializer and finalizer by name is its subclass's work, and the
// only subclass, StaticNativeExtension, looks them up in the link-time
// table (extension_symbols.h).
//
// Extension code is foreign to the runtime: a C++ exception it throws is
// caught at every call made here, never left to unwind through the
// runtime's frames. An initializer that throws counts as failed; a context
// initializer that throws leaves the context without functions.
#pragma once

#include <cstdint>
#include <string>

#include "player/core/extensions/extension_abi.h"

namespace tq {

enum class ExtensionState : int32_t {
  kRegistered = 0,
  kLibraryNotLoaded = 1,  // no path sets it yet; every operation honours it
  kInitialized = 2,
  kInitializationFailed = 4,
};

struct ExtensionRecordFields {
  std::string extensionId;
  std::string directory;  // the package folder (path, or file URL when app-deployed)
  std::string platformName;
  std::string nativeLibrary;
  std::string initializerName;
  std::string finalizerName;  // may be empty
  bool isAppDeployed = false;
};

class ExtensionRecord {
 public:
  explicit ExtensionRecord(ExtensionRecordFields fields) : fields_(std::move(fields)) {}
  virtual ~ExtensionRecord() = default;
  ExtensionRecord(const ExtensionRecord&) = delete;
  ExtensionRecord& operator=(const ExtensionRecord&) = delete;

  const ExtensionRecordFields& fields() const { return fields_; }
  const std::string& extensionId() const { return fields_.extensionId; }
  const std::string& directory() const { return fields_.directory; }
  // The folder a package registered from a folder came from (kept apart
  // from the id, so the id stays what script and the symbol prefix see).
  const std::string& sourceFolder() const { return sourceFolder_; }
  void setSourceFolder(std::string folder) { sourceFolder_ = std::move(folder); }

  bool isDynamic() const { return isDynamic_; }
  void setDynamic(bool value) { isDynamic_ = value; }
  // Cleared at creation; nothing on this platform sets it.
  bool inAppDescriptor() const { return false; }
  ExtensionState state() const { return state_; }
  void setState(ExtensionState state) { state_ = state; }
  // Who registered it: the script layer's number for the toplevel (0 for
  // the application's start-up). A number, never a pointer into the heap.
  uint64_t ownerId() const { return ownerId_; }
  void setOwnerId(uint64_t id) { ownerId_ = id; }

  virtual void callContextInitializer(const char* contextType, TQExtContext context, uint32_t* count,
                                      const TQExtNamedFunction** functions) = 0;
  virtual void callContextFinalizer(TQExtContext context) = 0;
  virtual bool runInitializer() = 0;
  virtual bool runFinalizer() = 0;

 private:
  ExtensionRecordFields fields_;
  std::string sourceFolder_;
  bool isDynamic_ = false;
  ExtensionState state_ = ExtensionState::kRegistered;
  uint64_t ownerId_ = 0;
};

class NativeExtensionLibrary : public ExtensionRecord {
 public:
  using ExtensionRecord::ExtensionRecord;

  // Without a context initializer nothing is called and the count and the
  // list keep what the caller put there. A throwing one leaves count 0.
  void callContextInitializer(const char* contextType, TQExtContext context, uint32_t* count,
                              const TQExtNamedFunction** functions) override;
  void callContextFinalizer(TQExtContext context) override;
  // True whether or not an initializer was found; false only when it threw.
  bool runInitializer() override;
  // True in every case; the members keep their values.
  bool runFinalizer() override;

  virtual TQExtInitializer resolveInitializer() = 0;
  virtual TQExtFinalizer resolveFinalizer() = 0;

  void* extensionData() const { return extensionData_; }
  TQExtContextInitializer contextInitializer() const { return contextInitializer_; }
  TQExtContextFinalizer contextFinalizer() const { return contextFinalizer_; }

 private:
  void* extensionData_ = nullptr;
  TQExtContextInitializer contextInitializer_ = nullptr;
  TQExtContextFinalizer contextFinalizer_ = nullptr;
};

// Whether the package's symbols are entered as "<id>_<name>" (the
// application's "CTHideZneSymbols" setting, given by the platform layer).
class StaticNativeExtension final : public NativeExtensionLibrary {
 public:
  StaticNativeExtension(ExtensionRecordFields fields, bool hiddenSymbols)
      : NativeExtensionLibrary(std::move(fields)), hiddenSymbols_(hiddenSymbols) {}

  // Empty when the name is; else the name, behind the id and "_" when the
  // symbols are hidden.
  std::string initializerSymbol() const { return symbolFor(fields().initializerName); }
  std::string finalizerSymbol() const { return symbolFor(fields().finalizerName); }
  TQExtInitializer resolveInitializer() override;
  TQExtFinalizer resolveFinalizer() override;

 private:
  std::string symbolFor(const std::string& name) const;
  bool hiddenSymbols_;
};

}  // namespace tq
