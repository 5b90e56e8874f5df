// The ZipArchive class's seam (api/library/utils/zip_services.h) over the
// reader, the writer and the confined extraction of this folder, and a
// folder walk that follows no link unless asked.
#pragma once

#include "api/library/utils/zip_services.h"

namespace tq::zip {

class ScriptZipServicesImpl final : public ScriptZipServices {
 public:
  std::shared_ptr<const ScriptZipArchive> parse(std::vector<uint8_t> bytes) override;
  bool write(const std::vector<ScriptZipEntry>& entries, const std::vector<std::vector<uint8_t>>& data,
             std::vector<uint8_t>* out) override;
  std::unique_ptr<ScriptZipFolder> openFolder(const std::string& path) override;
  bool walk(const std::string& folder, bool recursive, bool includeFolders, bool followLinks,
            std::vector<ScriptZipWalkItem>* out) override;
  bool readFile(const std::string& path, std::vector<uint8_t>* out) override;
  void dosTimeOf(int64_t seconds, uint16_t* dosDate, uint16_t* dosTime) override;
};

// The one instance a program installs (it holds no state, so the job
// threads may use it until the process ends).
ScriptZipServices& scriptZipServices();

}  // namespace tq::zip
