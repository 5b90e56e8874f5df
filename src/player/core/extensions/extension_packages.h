// The player's registry of native extension packages: one record per
// extension id, registered at start-up from the application's bundle (or,
// once script can ask, from a folder at run time), never unregistered
// while the player lives. The registry knows packages only as records: the
// platform layer finds and reads them, the player loads their script
// movies, the script natives reach the records through the player.
//
// Main thread only (the player's); no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/core/extensions/native_extension_library.h"

namespace tq {

class ExtensionPackages {
 public:
  // `hiddenSymbols`: the application enters its extensions' symbols as
  // "<id>_<name>" (its "CTHideZneSymbols" setting).
  explicit ExtensionPackages(bool hiddenSymbols = false) : hiddenSymbols_(hiddenSymbols) {}
  // Runs the finalizer of every package whose native code was initialised
  // (records shared with live contexts stay until those go).
  ~ExtensionPackages();
  ExtensionPackages(const ExtensionPackages&) = delete;
  ExtensionPackages& operator=(const ExtensionPackages&) = delete;

  bool hiddenSymbols() const { return hiddenSymbols_; }

  // A new record in state "registered", not dynamic; null (and nothing
  // changes) for an empty id or one already registered: the first stays.
  ExtensionRecord* registerExtension(ExtensionRecordFields fields);
  // Null for a null or unknown id.
  ExtensionRecord* findExtension(const char* id) const;
  // Runs the package's initializer unless that was done: the state
  // becomes "initialised", or "initialisation failed" when it threw.
  // True when the state is "initialised".
  bool initializeExtension(ExtensionRecord& record);

  // In registration order.
  size_t size() const { return records_.size(); }
  ExtensionRecord* at(size_t i) const { return i < records_.size() ? records_[i].get() : nullptr; }
  // A counted reference to a registered record (null for another), for an
  // owner that may outlive the registry: a context the collector finalises
  // after its player has gone.
  std::shared_ptr<ExtensionRecord> share(const ExtensionRecord* record) const;

 private:
  bool hiddenSymbols_;
  std::vector<std::shared_ptr<StaticNativeExtension>> records_;
};

}  // namespace tq
