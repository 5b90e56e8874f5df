#include "player/display/player_stage/movie_bitmaps.h"

#include <vector>

#include "bitmap/codecs/jpeg_decoder.h"
#include "player/core/player/core_player.h"
#include "player/movie/timeline/font_tags.h"
#include "player/movie/timeline/loaded_movie.h"

namespace tq {
namespace {

// Without a player: the fixed limits, no tracker, nothing to abort.
class StandaloneHost final : public BitmapDecodeHost {
 public:
  bool isBitmapSizeValid(int32_t width, int32_t height) override {
    return width > 0 && height > 0 && width <= MovieBitmaps::kMaxSide && height <= MovieBitmaps::kMaxSide &&
           int64_t(width) * height <= MovieBitmaps::kMaxPixels;
  }
  int32_t getRootMovieVersion() override { return 10; }
  ResourceTracker* resourceTracker() override { return nullptr; }
  void abortForDecode() override {}
};

StandaloneHost& standaloneHost() {
  static StandaloneHost host;
  return host;
}

// Owned bytes as an image's source (the static decode).
class OwnedBytes final : public ImageSourceData {
 public:
  OwnedBytes(std::vector<uint8_t> bytes, MovieJpegTables* tables) : bytes_(std::move(bytes)), tables_(tables) {}
  void retain() override {}
  void release() override {}
  bool alive() override { return true; }
  MovieJpegTables* jpegTables() override { return tables_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  MovieJpegTables* tables_;
};

}  // namespace

// The defining movie's bytes, alive while its timeline is.
class MovieBitmaps::Source final : public ImageSourceData {
 public:
  explicit Source(TimelineHandle* movie) : movie_(movie) {}
  void retain() override {}
  void release() override {}
  bool alive() override { return movie() != nullptr; }
  MovieJpegTables* jpegTables() override {
    LoadedMovie* m = movie();
    return m ? m->jpegTables() : nullptr;
  }

 private:
  LoadedMovie* movie() const { return movie_ ? static_cast<LoadedMovie*>(movie_->timeline()) : nullptr; }
  TimelineHandle* movie_;
};

std::unique_ptr<MovieJpegTables> MovieBitmaps::makeJpegTables() {
  // The decoders ask only about sizes, with the limits every movie has.
  return std::make_unique<SharedJpegTables>(&standaloneHost());
}

// The handle comes with this holder's count (null for a destroyed movie).
MovieBitmaps::MovieBitmaps(LoadedMovie* movie)
    : movie_(movie ? movie->getHandle() : nullptr), host_(&standaloneHost()) {
  if (auto* player = movie ? dynamic_cast<CorePlayer*>(movie->host()) : nullptr) host_ = &player->imageHost();
  source_ = std::make_unique<Source>(movie_);
}

MovieBitmaps::~MovieBitmaps() {
  images_.clear();
  retired_.clear();
  if (movie_) movie_->release();
}

// A caller's size rule as a decode host (nothing tracked, nothing aborted).
class SizesHost final : public BitmapDecodeHost {
 public:
  explicit SizesHost(ImageDecodeHost& sizes) : sizes_(sizes) {}
  bool isBitmapSizeValid(int32_t w, int32_t h) override { return sizes_.isBitmapSizeValid(w, h); }
  int32_t getRootMovieVersion() override { return sizes_.getRootMovieVersion(); }
  ResourceTracker* resourceTracker() override { return nullptr; }
  void abortForDecode() override {}

 private:
  ImageDecodeHost& sizes_;
};

std::unique_ptr<BitmapImage> MovieBitmaps::decode(const CharacterDef& def, ImageDecodeHost& sizes,
                                                  MovieJpegTables* tables) {
  SizesHost host(sizes);
  if (def.kind != kCharBitmap || !def.body || def.bodyLength < 2) return nullptr;
  // The tag as the decoder reads it: a long-form header, then the body.
  std::vector<uint8_t> tag = {uint8_t((def.tagCode << 6) | 0x3F), uint8_t(def.tagCode >> 2)};
  for (int i = 0; i < 4; ++i) tag.push_back(uint8_t(uint32_t(def.bodyLength) >> (8 * i)));
  tag.insert(tag.end(), def.body, def.body + def.bodyLength);
  OwnedBytes source(std::move(tag), tables);
  auto image = std::make_unique<BitmapImage>();
  image->setSourceData(&source, source.bytes().data(), int32_t(source.bytes().size()));
  image->setCacheEntry(new DecodedImageEntry(&host, image.get()));
  if (!buildBits(image.get(), &host, false)) return nullptr;
  // Detach from the temporary bytes: the pixels stay, nothing rebuilds.
  image->setCacheEntry(nullptr);
  image->setSourceData(nullptr, nullptr, 0);
  return image;
}

const CharacterDef* MovieBitmaps::findFont(uint16_t id) {
  auto* movie = movie_ ? static_cast<LoadedMovie*>(movie_->timeline()) : nullptr;
  const CharacterDef* def = movie ? movie->findCharacterById(id) : nullptr;
  for (int i = 0; def && def->kind == CharacterDef::kAlias && i < 16; ++i)
    def = reinterpret_cast<const CharacterDef*>(def->data);
  return def && def->kind == kCharFont ? def : nullptr;
}

const CharacterDef* MovieBitmaps::findFontNamed(const char* name, uint8_t style) {
  auto* movie = movie_ ? static_cast<LoadedMovie*>(movie_->timeline()) : nullptr;
  return movie && name ? tq::findFont(*movie, name, style, false, true) : nullptr;
}

void MovieBitmaps::fontDamaged() {
  auto* movie = movie_ ? static_cast<LoadedMovie*>(movie_->timeline()) : nullptr;
  if (movie && movie->host()) movie->host()->abortPlayerBecause("a damaged font definition");
}

int MovieBitmaps::definedByScript3() {
  auto* movie = movie_ ? static_cast<LoadedMovie*>(movie_->timeline()) : nullptr;
  return movie ? int(movie->script3()) : -1;
}

BitmapImage* MovieBitmaps::findBitmap(uint16_t id) {
  auto* movie = movie_ ? static_cast<LoadedMovie*>(movie_->timeline()) : nullptr;
  if (!movie) return nullptr;
  const CharacterDef* def = movie->findCharacterById(id);
  if (!def || def->kind != kCharBitmap || !def->data) return nullptr;
  auto it = images_.find(def);
  if (it != images_.end() && it->second.body == def->body) return it->second.image.get();  // null: failed
  // A new entry, or one whose address a later definition took: made afresh;
  // the old image stays for fill sources that may still use it.
  if (it != images_.end()) {
    retired_.push_back(std::move(it->second.image));
    images_.erase(it);
  }
  auto image = std::make_unique<BitmapImage>();
  attachDefinition(image.get(), host_, source_.get(), def->data, def->dataLength);
  // The first use decodes: a bitmap whose data does not decode is none (the
  // fill shows the missing-character colour) and is not tried again. Later
  // purges and rebuilds happen under the fills' locks.
  image->lockBits(false);
  const bool decoded = image->activeBits() != nullptr;
  image->unlockBits();
  if (!decoded) image.reset();
  BitmapImage* out = image.get();
  images_.emplace(def, Entry{def->body, std::move(image)});
  return out;
}

}  // namespace tq
