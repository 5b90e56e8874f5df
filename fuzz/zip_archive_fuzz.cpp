// Zip archives over arbitrary bytes: the parse never reads past the bytes,
// no entry's data goes past its stated size, data handed out matches its
// CRC, and extraction into a scratch folder leaves its sibling untouched.
// The same bytes through the ZipArchive class's services: every entry's
// data is handed out only whole, extracting it from memory under its name
// stays inside too, and the entries written again parse back as they went.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>
#include <string>

#include "fuzz_check.h"
#include "storage/zip/script_zip_services.h"
#include "storage/zip/zip_archive.h"
#include "storage/zip/zip_extract.h"

namespace {

using tq::fuzz::check;
namespace fst = std::filesystem;

class Sink final : public tq::zip::DataSink {
 public:
  bool put(const uint8_t* bytes, size_t count) override {
    total += count;
    crc = crc32Piece(crc, bytes, count);
    return true;
  }
  static uint32_t crc32Piece(uint32_t crc, const uint8_t* bytes, size_t count) {
    // Kept apart from the reader's own CRC so a fault there shows.
    crc = ~crc;
    for (size_t i = 0; i < count; ++i) {
      crc ^= bytes[i];
      for (int k = 0; k < 8; ++k) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
  }
  size_t total = 0;
  uint32_t crc = 0;
};

const fst::path& scratch() {
  static fst::path root = [] {
    char tmpl[] = "/tmp/tq-zip-fuzz-XXXXXX";
    fst::path p = mkdtemp(tmpl);
    fst::create_directories(p / "out");
    fst::create_directories(p / "outside");
    return p;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tq::zip::Listing listing;
  if (!tq::zip::parseArchive(data, size, listing)) return 0;
  check(listing.entries.size() * 46 <= size);
  const fst::path& root = scratch();
  tq::zip::Extractor extractor;
  check(extractor.open((root / "out").string()));
  size_t walked = 0;
  for (const tq::zip::CentralEntry& entry : listing.entries) {
    if (++walked > 64) break;  // keeps one input's work small
    Sink sink;
    tq::zip::EntrySpan span;
    bool located = tq::zip::locateEntry(data, size, entry, span);
    tq::zip::DataResult r = tq::zip::readEntryData(data, size, entry, sink);
    if (located) check(sink.total <= span.uncompressedSize);
    if (r == tq::zip::DataResult::kOk) check(sink.total == span.uncompressedSize && sink.crc == entry.crc);
    extractor.extract(data, size, entry);
  }
  check(fst::is_empty(root / "outside"));
  for (const auto& item : fst::directory_iterator(root / "out")) fst::remove_all(item.path());

  tq::ScriptZipServices& services = tq::zip::scriptZipServices();
  std::shared_ptr<const tq::ScriptZipArchive> archive = services.parse(std::vector<uint8_t>(data, data + size));
  check(archive != nullptr && archive->entryCount() == listing.entries.size());
  std::unique_ptr<tq::ScriptZipFolder> folder = services.openFolder((root / "out").string());
  check(folder != nullptr);
  std::vector<tq::ScriptZipEntry> entries;
  std::vector<std::vector<uint8_t>> contents;
  for (size_t i = 0; i < archive->entryCount() && i < 64; ++i) {
    std::vector<uint8_t> bytes;
    tq::zip::EntrySpan span;
    if (archive->entryData(i, &bytes))
      check(tq::zip::locateEntry(data, size, listing.entries[i], span) && bytes.size() == span.uncompressedSize);
    else
      check(bytes.empty());
    folder->extract(*archive, i, archive->entry(i));
    folder->extractData(archive->entry(i), bytes.data(), bytes.size());
    entries.push_back(archive->entry(i));
    contents.push_back(std::move(bytes));
  }
  check(fst::is_empty(root / "outside"));
  for (const auto& item : fst::directory_iterator(root / "out")) fst::remove_all(item.path());
  std::vector<uint8_t> again;
  if (services.write(entries, contents, &again)) {
    std::shared_ptr<const tq::ScriptZipArchive> back = services.parse(again);
    check(back != nullptr && back->entryCount() == entries.size());
    for (size_t i = 0; back && i < entries.size(); ++i) {
      check(back->entry(i).name == entries[i].name);
      // Empty data has none to hand out (a stored size of 0).
      std::vector<uint8_t> bytes;
      const bool has = back->entryData(i, &bytes);
      check(bytes == contents[i] && (has || contents[i].empty()));
    }
  }
  return 0;
}
