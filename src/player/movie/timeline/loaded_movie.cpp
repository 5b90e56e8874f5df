/*
 * Turns the image bytes held so far into a movie's attributes, frame header, count of complete
 * frames and dictionary. After each feed, imageProgress takes over the builder's version and
 * status, then parseHeader and scanFrames run; both return early while too little is held and can
 * be called again after the next chunk. A dictionary entry is owned by one chain at a time, a
 * bucket's or the freed list, while the export and font tables only point at entries, so removing
 * an entry has to keep them in step.
 */
#include "player/movie/timeline/loaded_movie.h"

#include <algorithm>

#include <cstring>

#include "gc/heap/page_heap.h"
#include "movie/file/movie_image.h"

namespace tq {

LoadedMovie::LoadedMovie(TimelineHost* host) : TimelineThread(host) {
  setMovie(this);
}

LoadedMovie::~LoadedMovie() {
  // The timeline is taken down while the dictionary still exists; its entries are deleted only
  // afterwards.
  destroy();
  freeDictionary();
  if (imageCharge_) imageCharge_->signalExternalFree(imageChargeBytes_);
}

void LoadedMovie::initAsRoot() { setMovie(this); }

const uint8_t* LoadedMovie::imageData() const {
  MovieDataBuffer* image = builder_ ? builder_->imageBuffer() : nullptr;
  return image ? image->data() : nullptr;
}

MovieImageBuilder& LoadedMovie::imageBuilder(MovieImageHooks* hooks) {
  // The hooks count only in the call that makes the builder; a later call gets the existing
  // builder and its hooks argument is ignored.
  if (!builder_) builder_ = std::make_unique<MovieImageBuilder>(processHeap(), hooks, version_);
  return *builder_;
}

int32_t LoadedMovie::bytesHeld() const { return builder_ ? builder_->bytesHeld() : 0; }

bool LoadedMovie::wholeFilePresent() const { return builder_ && builder_->complete(); }

bool LoadedMovie::endImageAtHeld(int32_t frames) {
  if (!builder_ || !builder_->endAtHeld()) return false;
  // Replaces the declared frame count with the real one, a negative count becoming 0. Before the
  // frame header is read there is no tag start to keep, so the range is left for scanFrames to
  // set.
  if (frameHeaderRead_) setTagRange(tagsStart(), builder_->bytesHeld(), std::max(frames, 0));
  imageProgress();
  scanFrames();
  return true;
}

void LoadedMovie::imageProgress() {
  if (!builder_) return;
  if (!imageCharge_ && builder_->imageBuffer()) {
    // The image lives as long as this collected object: it counts toward
    // the collector's budget like an array's block, so an unloaded movie's
    // image is not kept for want of a collection.
    imageCharge_ = host()->timelineCollector();
    // The amount is stored because the destructor must give back exactly what was charged here.
    imageChargeBytes_ = size_t(builder_->declaredLength());
    if (imageCharge_) imageCharge_->signalExternalAlloc(imageChargeBytes_);
  }
  version_ = builder_->version();
  // The first non-zero status sticks: later chunks cannot overwrite it.
  if (status() == 0) setStatus(builder_->status());
  // A seek that waited for data is resumed only after the data end has moved, so it can read the
  // new bytes.
  if (frameHeaderRead_ && status() == 0) {
    setDataEnd(builder_->bytesHeld());
    resumePendingSeek();
  }
}

int16_t LoadedMovie::receiveWhole(const uint8_t* data, size_t length) {
  imageBuilder(nullptr).feed(data, length);
  imageProgress();
  if (status() != 0) return status();
  if (builder_->imageBuffer() && parseHeader()) scanFrames();
  return status();
}

bool LoadedMovie::parseHeader() {
  if (headerParsed_) return true;
  MovieDataBuffer* image = builder_ ? builder_->imageBuffer() : nullptr;
  if (!image) return false;
  const int32_t held = builder_->bytesHeld();
  if (held <= 34 && builder_->declaredLength() > 34) return false;
  TagStream s;
  s.reset(image, MovieImageBuilder::kHeaderBytes, -1);
  SRECT rect;
  s.readRect(rect);
  // A file that is all there waits for nothing more.
  const bool all = held >= builder_->declaredLength();
  // Ten bytes are the frame rate and count (4) plus the longest tag header (6: a 2-byte code and a
  // 4-byte length).
  if (int64_t(held) - s.position() < 10 && !all) return false;
  s.skip(4);
  int code = s.readTagHeader(held);
  // Waits only if the incomplete tag is the attributes tag (69) or the tag is corrupt. Any other
  // first tag means the movie has no attributes, and they stay 0.
  if (((code == -1 && s.tagCode() == 69) || code == -2) && !all) return false;
  attributes_ = 0;
  if (code == 69 && s.tagEnd() - s.position() >= 4) {
    attributes_ = s.readU32();
    if (s.hasError()) attributes_ = 0;
  }
  headerParsed_ = true;
  return true;
}

bool LoadedMovie::scanFrames() {
  MovieDataBuffer* image = builder_ ? builder_->imageBuffer() : nullptr;
  if (!image) return false;
  const int32_t held = builder_->bytesHeld();
  bool readNow = false;
  if (!frameHeaderRead_) {
    if (held <= 20 && held < builder_->declaredLength()) return false;
    TagStream& s = stream();
    s.reset(image, MovieImageBuilder::kHeaderBytes, -1);
    s.readRect(frameRect_);
    uint16_t rate = s.readU16();
    uint16_t count = s.readU16();
    if (s.hasError()) {
      setStatus(-1);
      return false;
    }
    // The rate is 8.8 fixed point: 6144 gives 24 frames a second and a period of about 41.7 ms. A
    // rate of 0 gets a period of 1 ms instead of a division by zero.
    frameRate_ = rate / 256.0;
    framePeriod_ = rate ? 1000.0 / frameRate_ : 1.0;
    const int32_t first = s.position();
    setTagRange(first, held, count);
    s.reset(image, first, -1);
    scanPosition_ = first;
    setCurrentFrame(-1);
    frameHeaderRead_ = true;
    readNow = true;
  }
  setDataEnd(held);
  // With the whole file present no tags are walked, so no clip data events are sent from here.
  if (builder_->complete()) {
    lastCompleteFrame_ = kFramesComplete;
    return readNow;
  }
  // A separate stream does the counting, so the timeline's own reading position is not disturbed.
  TagStream scan;
  scan.reset(image, scanPosition_, -1);
  for (;;) {
    int code = scan.readTagHeader(held);
    if (code == -1) break;
    if (code == -2) {
      if (host()) host()->abortPlayerBecause(tagOverrunText(scan.tagStart()));
      break;
    }
    // Moves past whole tags only. A tag cut off by the held bytes leaves the loop above, and the
    // next call reads its header again from here.
    scanPosition_ = scan.tagEnd();
    scan.setPosition(scanPosition_);
    if (code == 1) {
      // Starts from -1, so the first show-frame tag makes frame 0 the last complete one.
      ++lastCompleteFrame_;
      deliverClipEvent(kClipData, 0, false, false, nullptr);
    }
    if (code == 0) break;
  }
  return readNow;
}

CharacterDef* LoadedMovie::addCharacter(uint16_t id) {
  // The low seven bits pick the chain: id 300 goes to bucket 44. Entries go in at the head, so of
  // several with one id, lookups find the newest.
  CharacterDef*& head = buckets_[id & (kBuckets - 1)];
  CharacterDef* d = new CharacterDef;
  d->id = id;
  d->owner = this;
  d->next = head;
  head = d;
  return d;
}

CharacterDef* LoadedMovie::findEntry(uint16_t id) const {
  CharacterDef* d = buckets_[id & (kBuckets - 1)];
  while (d && d->id != id) d = d->next;
  return d;
}

CharacterDef* LoadedMovie::followAliases(CharacterDef* d) {
  // A cycle cannot outlast the dictionary's size.
  for (uint32_t hops = 0; d && d->kind == CharacterDef::kAlias; ++hops) {
    if (hops > 0xffff) return nullptr;
    d = reinterpret_cast<CharacterDef*>(const_cast<uint8_t*>(d->data));
  }
  return d;
}

// Takes out every entry with the id, not just the first. With `destroy` false the entries are
// parked on the freed list under kFreedId, so pointers to them stay valid until freeDictionary.
void LoadedMovie::freeCharacter(uint16_t id, bool destroy) {
  CharacterDef** link = &buckets_[id & (kBuckets - 1)];
  while (CharacterDef* d = *link) {
    if (d->id != id) {
      link = &d->next;
      continue;
    }
    *link = d->next;
    if (destroy) {
      if (!d->exportName.empty()) {
        auto e = exports_.find(d->exportName);
        // The name is erased only if it still leads to this entry; another definition may have
        // taken it over.
        if (e != exports_.end() && e->second == d) exports_.erase(e);
      }
      // Searched by value, because one font can be registered under several keys.
      for (auto& table : fonts_)
        std::erase_if(table, [d](const auto& e) { return e.second == d; });
      delete d;
    } else {
      d->id = CharacterDef::kFreedId;
      d->next = freed_;
      freed_ = d;
    }
  }
}

uint32_t LoadedMovie::freedCount() const {
  uint32_t n = 0;
  for (CharacterDef* d = freed_; d; d = d->next) ++n;
  return n;
}

bool LoadedMovie::hasImportSource(const std::string& key) const {
  return std::find(importSources_.begin(), importSources_.end(), key) != importSources_.end();
}

CharacterDef* LoadedMovie::findExport(const std::string& name) const {
  auto e = exports_.find(name);
  return e == exports_.end() ? nullptr : e->second;
}

CharacterDef* LoadedMovie::findExportedCharacter(const std::string& name) const {
  ExportWalk walk;
  return findExportedCharacter(name, walk);
}

CharacterDef* LoadedMovie::findExportedCharacter(const std::string& name, ExportWalk& walk) const {
  // Each movie is asked once on a walk, so a cycle of sources ends; the
  // walk is bounded as the nesting of import handlers is.
  if (walk.count == ExportWalk::kLimit) return nullptr;
  // Recorded before any source is asked, so a source that imports from this movie skips it. The
  // count is never lowered on return, so the limit covers all movies asked in one lookup, not just
  // the depth.
  walk.asked[walk.count++] = this;
  if (CharacterDef* d = findExport(name)) return d;
  TimelineHost* h = host();
  if (!h || movieVersion() < 6) return nullptr;
  for (const std::string& key : importSources_) {
    LoadedMovie* source = h->importSourceMovie(key);
    if (!source || source->destroyed() || std::find(walk.asked, walk.asked + walk.count, source) != walk.asked + walk.count)
      continue;
    if (CharacterDef* d = source->findExportedCharacter(name, walk)) return d;
  }
  return nullptr;
}

void LoadedMovie::setExport(const std::string& name, CharacterDef* def) {
  // A definition that held the name before loses it.
  auto e = exports_.find(name);
  if (e != exports_.end() && e->second != def) e->second->exportName.clear();
  exports_[name] = def;
  def->exportName = name;
}

void LoadedMovie::registerFont(const std::string& key, CharacterDef* font, bool version4) {
  fonts_[version4 ? 1 : 0].emplace(key, font);
}

CharacterDef* LoadedMovie::fontByKey(const std::string& key, bool version4) const {
  const auto& table = fonts_[version4 ? 1 : 0];
  auto e = table.find(key);
  return e == table.end() ? nullptr : e->second;
}

LoadedMovie::TextRenderingTable& LoadedMovie::textRenderingTable() {
  if (!renderingTable_) renderingTable_ = std::make_unique<TextRenderingTable>();
  return *renderingTable_;
}

void LoadedMovie::TextRenderingTable::replaceModulationRows(const std::string& name, int32_t style,
                                                          int32_t colorType, std::vector<StrokeModulation> rows) {
  // Makes the table if there is none, even for empty `rows`; findModulation then finds that empty
  // table and does not fall back to style 3.
  std::vector<StrokeModulation>& kept = modulation_[{name, style}].rows;
  std::erase_if(kept, [&](const StrokeModulation& r) { return r.colorType == colorType; });
  for (StrokeModulation& r : rows) {
    r.colorType = colorType;
    kept.push_back(r);
  }
}

const LoadedMovie::TextRenderingTable::ModulationTable* LoadedMovie::TextRenderingTable::findModulation(
    const std::string& name, int32_t style) const {
  auto e = modulation_.find({name, style});
  if (e == modulation_.end() && style != 0) e = modulation_.find({name, 3});
  return e == modulation_.end() ? nullptr : &e->second;
}

void LoadedMovie::freeDictionary() {
  exports_.clear();
  for (auto& table : fonts_) table.clear();
  for (CharacterDef*& head : buckets_) {
    while (CharacterDef* d = head) {
      head = d->next;
      delete d;
    }
  }
  while (CharacterDef* d = freed_) {
    freed_ = d->next;
    delete d;
  }
}

int LoadedMovie::compatibilityLevel(int version) {
  if (version < 10) return 0;
  if (version > 50) return 37;
  // Not a steady climb: 10 gives 1, 44 gives 35, 45 to 49 give 37, 50 gives 36, and anything above
  // gives 37.
  if (version <= 44) return version - 9;
  if (version <= 49) return 37;
  return 36;
}

MovieStreamConsumer::MovieStreamConsumer(LoadedMovie* movie) : handle_(movie->getHandle()) {}

MovieStreamConsumer::~MovieStreamConsumer() {
  if (handle_) handle_->release();
}

void MovieStreamConsumer::stop() {
  // Does nothing once the handle no longer leads to a timeline.
  if (TimelineThread* t = handle_ ? handle_->timeline() : nullptr) t->stop();
}

const void* MovieStreamConsumer::movie() const { return handle_ ? handle_->timeline() : nullptr; }

void LoadedMovie::setDebugIdentity(const uint8_t* id) {
  // Copies 16 bytes, so `id` must point at that many; the caller's buffer is not needed
  // afterwards.
  std::memcpy(debugIdentity_, id, sizeof debugIdentity_);
  hasDebugIdentity_ = true;
}

void LoadedMovie::readJpegTables(TagStream& s) {
  if (jpegTablesRead_) return;
  // Set before the checks, so a damaged first tag also uses up the movie's one attempt.
  jpegTablesRead_ = true;
  if (s.hasError() || s.tagEnd() < s.position() || s.tagEnd() > s.bufferLength()) {
    s.setError();
    return;
  }
  std::unique_ptr<MovieJpegTables> tables = host() ? host()->makeJpegTables() : nullptr;
  if (!tables) return;
  // The tables read through a stream of their own that ends at the tag.
  TagStream body;
  body.reset(s.buffer(), s.position(), s.tagEnd());
  // Tables that fail to parse are dropped here, and `s` stays where it was, since only `body` is
  // read.
  if (tables->parse(body)) jpegTables_ = std::move(tables);
}

}  // namespace tq
