// LoadedMovie: a movie's root timeline together with what the player keeps
// about the load that produced it - the image (through MovieImageBuilder),
// the frame header, the load status and the character dictionary.
//
// Movies arrive through the loading layer (player/movie/loading), which
// feeds the image builder chunk by chunk and then asks the movie to parse
// its header (`parseHeader`: the file attributes, once enough bytes are
// held) and to count its complete frames (`scanFrames`: the frame header
// once, then every complete show-frame tag). `receiveWhole` does the same
// for bytes at hand (tests, tools).
//
// MovieStreamConsumer adapts the platform's non-collected StreamConsumer
// interface to a movie.
//
// Not built yet: the script-2 object, tables of fonts, the sound users,
// loader-info links.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <unordered_map>

#include "movie/file/jpeg_tables.h"
#include "platform/threads/async_message_target.h"
#include "player/movie/timeline/timeline_thread.h"

namespace tq {

class MovieImageBuilder;
class MovieImageHooks;

// A dictionary entry. Data points into the movie's image (never copied).
struct CharacterDef {
  static constexpr uint16_t kFreedId = 0xfff3;
  static constexpr uint8_t kAlias = 96;

  uint16_t id = 0;
  uint8_t kind = 0;
  uint16_t tagCode = 0;
  LoadedMovie* owner = nullptr;
  const uint8_t* data = nullptr;  // an alias: the CharacterDef it stands for
  int32_t dataLength = 0;
  int32_t fileOffset = 0;
  SRECT bounds;  // empty
  SRECT edgeBounds;
  CharacterDef* next = nullptr;

  // Fields the definition tags fill, by kind. Every pointer points into the
  // movie's image, with its length.
  uint8_t flags = 0;            // shape (83), morph (84), button (34), video
  uint8_t codec = 0;            // video
  uint16_t frameCount = 0;      // sprite, video
  bool initActionsDone = false;  // sprite
  SRECT endBounds;              // morph
  SRECT endEdgeBounds;
  // Sound definitions (14, 1022): the format byte, the sample count and, for
  // MP3, the seek-sample count; `data` is the samples.
  uint8_t soundFormat = 0;
  bool soundSecondForm = false;
  uint16_t soundSeekSamples = 0;
  uint32_t soundSampleCount = 0;
  const uint8_t* soundData = nullptr;  // button sounds (17)
  int32_t soundLength = 0;
  const uint8_t* cxformData = nullptr;  // button colour transform (23)
  int32_t cxformLength = 0;
  const uint8_t* settingsData = nullptr;  // text settings (74)
  int32_t settingsLength = 0;
  const uint8_t* gridData = nullptr;  // scaling grid (78)
  int32_t gridLength = 0;
  int32_t lastDecodedFrame = -1;  // video: the frame table (61 fills it)
  std::unique_ptr<const uint8_t*[]> frameData;
  std::unique_ptr<int32_t[]> frameLengths;
  std::string exportName;
  // Fonts (10, 48, 75, 91) and what the font-information (13, 62) and
  // alignment-zone (73) tags add. `data` runs from the glyph offset table
  // to the tag end; the glyph shapes and the layout part lie inside it.
  uint8_t fontFlags = 0;        // 48/75: 0x80 layout, 0x08 wide offsets, 0x04 wide codes; 91: 0x04 data
  uint8_t fontLanguage = 0;
  uint16_t glyphCount = 0;
  uint16_t fontInfoTag = 0;     // the information tag that named the font
  uint8_t hintingKind = 0;      // 1 after fonts 1 and 4, 0 after 2 and 3, then tag 73's
  bool fontVersion4 = false;
  const uint8_t* fontInfoData = nullptr;  // font 1 only
  int32_t fontInfoLength = 0;
  std::string fontName;  // the face: font 4's own, else the first name registered
  std::unique_ptr<int32_t[]> glyphBounds;  // 4 per glyph: xmin, xmax, ymin, ymax
  // Kerning: first code << 16 | second code to the adjustment.
  std::unique_ptr<std::unordered_map<uint32_t, int16_t>> kerning;
  struct AlignZone {
    int32_t zone[2] = {0, 0};
    uint8_t mask = 0;
  };
  std::unique_ptr<std::unordered_map<uint16_t, AlignZone>> zones;
  // The whole definition tag body, id first (what the display list draws
  // shapes and morphs from); null for entries no definition tag made.
  const uint8_t* body = nullptr;
  int32_t bodyLength = 0;
  // Bytes the definition owns, for definitions made at run time rather
  // than read from the movie (a font made from script's bytes): `data`
  // points into them.
  std::unique_ptr<uint8_t[]> heldData;
};

// Character kinds of the dictionary.
enum CharacterKind : uint8_t {
  kCharShape = 0,
  kCharBitmap = 1,
  kCharButton = 2,
  kCharFont = 3,
  kCharStaticText = 4,
  kCharSound = 5,
  kCharSprite = 6,
  kCharMorph = 7,
  kCharEditText = 9,
  kCharVideo = 10,
  kCharBinary = 13,
  // A movie clip whose timeline lies in another movie's buffer (a copy made
  // by a clip operation): it counts as a sprite wherever a kind is asked.
  kCharSpriteAlt = 97,
};

class LoadedMovie : public TimelineThread {
 public:
  static constexpr int32_t kFramesComplete = 16000;
  static constexpr int kBuckets = 128;

  explicit LoadedMovie(TimelineHost* host);
  ~LoadedMovie() override;

  // The whole file in one call: header check, decompression, frame header.
  // Answers the load status (0, or -1 not a movie, -2 out of memory, -4
  // decompression failure); a cut file stays loading (status 0, incomplete).
  int16_t receiveWhole(const uint8_t* data, size_t length);
  // The image builder of this load (made on first use with the hooks).
  MovieImageBuilder& imageBuilder(MovieImageHooks* hooks);
  // After a chunk: takes the builder's status and the bytes it holds
  // (the timeline reads up to them).
  void imageProgress();
  // The file attributes once the header can be read: false while more data
  // is needed (34 bytes or fewer of a longer file, fewer than 10 bytes after
  // the rectangle, an incomplete attributes tag, a corrupt first tag).
  bool parseHeader();
  bool headerParsed() const { return headerParsed_; }
  // The frame header once (more than 20 bytes held), then the complete
  // frames: every complete show-frame tag; 16000 once the whole file is
  // present. A corrupt tag aborts the player. True when the frame header
  // was read by this call.
  bool scanFrames();
  bool wholeFilePresent() const;
  // The image ends with the bytes held, which make `frames` frames (a
  // generated stream whose header declared a bound): the movie is then
  // whole. False when the image cannot end there (compressed, failed).
  bool endImageAtHeld(int32_t frames);
  int32_t bytesHeld() const;
  // The pending import tag: its body (from the URL on), its end and code;
  // the binding reads it again once the source has loaded.
  void setImportTag(int32_t position, int32_t end, int code) {
    importTagPosition_ = position;
    importTagEnd_ = end;
    importTagCode_ = code;
  }
  int32_t importTagPosition() const { return importTagPosition_; }
  int32_t importTagEnd() const { return importTagEnd_; }
  int importTagCode() const { return importTagCode_; }
  void forgetImportTag() {
    importTagPosition_ = -1;
    importTagEnd_ = 0;
    importTagCode_ = 0;
  }
  // The source of an import is still loading: the dispatcher waits, so the
  // frames after the import tag see the imported characters.
  bool importPending() const { return importPending_; }
  void setImportPending(bool on) { importPending_ = on; }
  // The import sources bound so far, by resolved URL (each queues its
  // initialisation actions once).
  bool hasImportSource(const std::string& key) const;
  void addImportSource(const std::string& key) { importSources_.push_back(key); }
  const std::vector<std::string>& importSources() const { return importSources_; }
  // The movie becomes its own root (initAsRoot).
  void initAsRoot();

  // Dictionary.
  // Inline: the dispatcher looks an id up once in most tags; only a new
  // entry or an alias leaves the header.
  CharacterDef* defineCharacter(uint16_t id) {  // null when the id is taken
    for (CharacterDef* d = buckets_[id & (kBuckets - 1)]; d; d = d->next)
      if (d->id == id) return nullptr;
    return addCharacter(id);
  }
  // A new entry for the id even when the id is taken (definitions made at
  // run time share their id); the movie owns it like any other.
  CharacterDef* addRuntimeCharacter(uint16_t id) { return addCharacter(id); }
  CharacterDef* findCharacterById(uint16_t id) const {
    CharacterDef* d = buckets_[id & (kBuckets - 1)];
    while (d && d->id != id) d = d->next;
    if (d && d->kind == CharacterDef::kAlias) [[unlikely]]
      return followAliases(d);
    return d;
  }
  // The entry of the id itself (a forwarding entry is not followed).
  CharacterDef* findEntry(uint16_t id) const;
  void freeCharacter(uint16_t id, bool destroy);
  uint32_t freedCount() const;
  // The export table: name to definition (null when absent).
  CharacterDef* findExport(const std::string& name) const;
  // What a name is exported as for lookups: this movie's own export, else
  // (version 6 and above) what its import sources export under it, each
  // source asking its own in turn; the first source that has it answers.
  // A source met twice on the way (a cycle) is not asked again.
  CharacterDef* findExportedCharacter(const std::string& name) const;
  void setExport(const std::string& name, CharacterDef* def);
  // The font tables, keyed by style byte and name: fonts 1 to 3 in one,
  // fonts 4 in the other. The first font registered under a key keeps it.
  void registerFont(const std::string& key, CharacterDef* font, bool version4);
  // The fonts registered by key (style byte, then name): fonts 1 to 3, or
  // font 4 (`version4`).
  const std::unordered_map<std::string, CharacterDef*>& fontTable(bool version4) const {
    return fonts_[version4 ? 1 : 0];
  }
  CharacterDef* fontByKey(const std::string& key, bool version4) const;
  // The advanced anti-aliasing settings of the movie's embedded fonts,
  // made on first use. Script sets the movie-wide switches and the stroke
  // modulation tables per font name and style (the table of the movie
  // whose code installs them); the glyph renderer reads them per draw.
  class TextRenderingTable {
   public:
    struct Settings {
      uint8_t gridFit = 0;
      float thickness = 0, sharpness = 0;
    };
    std::unordered_map<uint16_t, Settings> byFont;
    static constexpr int32_t kDark = 0, kLight = 1;
    // One row of a stroke modulation table: from this size (pixels) up,
    // the cutoffs, for text of its colour type.
    struct StrokeModulation {
      float fontSize = 0, insideCutoff = 0, outsideCutoff = 0;
      int32_t colorType = kDark;
    };
    struct ModulationTable {
      std::vector<StrokeModulation> rows;  // both colour types, as installed
    };
    // Replaces the rows of one colour type of (name, style), keeping the
    // other colour type's rows: a light table installed after the dark one
    // leaves the dark one in use. Every row takes `colorType`.
    void replaceModulationRows(const std::string& name, int32_t style, int32_t colorType,
                               std::vector<StrokeModulation> rows);
    // The table of (name, style); for a style other than 0 without one,
    // the name's bold-italic table; else null.
    const ModulationTable* findModulation(const std::string& name, int32_t style) const;
    const std::map<std::pair<std::string, int32_t>, ModulationTable>& modulation() const { return modulation_; }
    // The movie-wide anti-alias switch: 1 on, 0 off, 999 not set.
    int32_t antiAliasType = 999;
    // The tables' maximum level: 3, 4 or 7.
    int32_t maxLevel = 4;

   private:
    std::map<std::pair<std::string, int32_t>, ModulationTable> modulation_;
  };
  TextRenderingTable& textRenderingTable();

  // Load state.
  int16_t loadStatus() const { return status(); }
  bool frameHeaderRead() const { return frameHeaderRead_; }
  int32_t lastCompleteFrame() const { return lastCompleteFrame_; }
  // The file version (0 = unknown); the version a caller governs by.
  int fileVersion() const { return version_; }
  // The image kind a movie made for a loaded image stands for (the load's
  // content kind: JPEG, PNG, GIF, ...); 0 for a movie file.
  int32_t wrappedImageKind() const { return wrappedImageKind_; }
  void setWrappedImageKind(int32_t kind) { wrappedImageKind_ = kind; }
  int movieVersion() const { return version_ ? version_ : 51; }
  double frameRate() const { return frameRate_; }
  // A rate script set (the caller keeps it within the player's range).
  void setFrameRate(double rate) {
    frameRate_ = rate;
    framePeriod_ = 1000.0 / rate;
  }
  double framePeriod() const { return framePeriod_; }
  const SRECT& frameRect() const { return frameRect_; }
  uint32_t attributes() const { return attributes_; }
  bool script3() const { return (attributes_ & 0x08) != 0; }

  uint8_t waitByte() const { return waitByte_; }
  void setWaitByte(uint8_t b) { waitByte_ = b; }
  bool libraryMovie() const { return library_; }
  void setLibraryMovie(bool on) { library_ = on; }
  // The URL a script load asked for, for a movie loaded into a clip or a
  // level ("" for others: the root's is the player's).
  const std::string& requestedUrl() const { return requestedUrl_; }
  void setRequestedUrl(std::string url) { requestedUrl_ = std::move(url); }
  // The URL a script Loader loaded the movie from (what reports name it
  // by; its loads and checks stay under the loading side's context).
  const std::string& loaderUrl() const { return loaderUrl_; }
  void setLoaderUrl(std::string url) { loaderUrl_ = std::move(url); }
  bool streamingSoundLoad() const { return streamingSound_; }
  // A sound file's movie: a library root that still runs its tags.
  void setStreamingSoundLoad(bool on) { streamingSound_ = on; }
  // The security context the movie was bound to once its header was read
  // (a context of the player's table, opaque here; null before that or
  // without a table), and whether its data came from another URL than the
  // one asked for (a redirect).
  void* securityContext() const { return securityContext_.get(); }
  void setSecurityContext(void* context) { securityContext_ = context; }
  bool redirected() const { return redirected_; }
  void setRedirected(bool on) { redirected_ = on; }

  // 0 below version 10, 37 above 50, else the table.
  static int compatibilityLevel(int version);

  // The shared JPEG tables (tag 8), made by the host's image layer; null
  // when the movie has none. Only the first tables tag is read: when its
  // tables do not parse (or the host makes none) the movie has none, and
  // later tags are ignored.
  MovieJpegTables* jpegTables() const { return jpegTables_.get(); }
  void readJpegTables(TagStream& s);

  // The debug identity of the debug-identifier tag (null before one).
  const uint8_t* debugIdentity() const { return hasDebugIdentity_ ? debugIdentity_ : nullptr; }
  void setDebugIdentity(const uint8_t* id);
  // True the first time only: a movie asks for its debug file once, however
  // many debugger tags it carries.
  bool takeDebugFileRequest() {
    const bool first = !debugFileRequested_;
    debugFileRequested_ = true;
    return first;
  }

  MovieImageBuilder* builder() const { return builder_.get(); }
  // The start of the movie's image (null before any data).
  const uint8_t* imageData() const;

 private:
  void freeDictionary();
  CharacterDef* addCharacter(uint16_t id);  // a new entry at the head of its chain
  static CharacterDef* followAliases(CharacterDef* alias);

  std::unique_ptr<MovieImageBuilder> builder_;
  Collector* imageCharge_ = nullptr;  // the collector charged with the image
  size_t imageChargeBytes_ = 0;
  CharacterDef* buckets_[kBuckets] = {};
  CharacterDef* freed_ = nullptr;
  std::unordered_map<std::string, CharacterDef*> exports_;
  std::unordered_map<std::string, CharacterDef*> fonts_[2];
  std::unique_ptr<TextRenderingTable> renderingTable_;
  SRECT frameRect_{0, 0, 0, 0};
  double frameRate_ = 0;
  double framePeriod_ = 0;
  uint32_t attributes_ = 0;
  int32_t lastCompleteFrame_ = -1;
  int32_t scanPosition_ = 0;
  int32_t importTagPosition_ = -1;
  int32_t importTagEnd_ = 0;
  int importTagCode_ = 0;
  bool importPending_ = false;
  std::vector<std::string> importSources_;
  // The movies a lookup asked (on the stack: they are the player's).
  struct ExportWalk {
    static constexpr int kLimit = 32;
    const LoadedMovie* asked[kLimit];
    int count = 0;
  };
  CharacterDef* findExportedCharacter(const std::string& name, ExportWalk& walk) const;
  int version_ = 0;
  int32_t wrappedImageKind_ = 0;
  bool headerParsed_ = false;
  uint8_t waitByte_ = 0;
  std::unique_ptr<MovieJpegTables> jpegTables_;
  bool jpegTablesRead_ = false;
  uint8_t debugIdentity_[16] = {};
  bool hasDebugIdentity_ = false;
  bool debugFileRequested_ = false;
  bool frameHeaderRead_ = false;
  bool library_ = false;
  std::string requestedUrl_;
  std::string loaderUrl_;
  bool streamingSound_ = false;
  GCMember<void> securityContext_;
  bool redirected_ = false;
};

// The platform's consumer interface answered for a movie; holds a handle, so
// it never keeps the movie alive and sees it gone.
class MovieStreamConsumer final : public StreamConsumer {
 public:
  explicit MovieStreamConsumer(LoadedMovie* movie);
  ~MovieStreamConsumer() override;
  MovieStreamConsumer(const MovieStreamConsumer&) = delete;
  MovieStreamConsumer& operator=(const MovieStreamConsumer&) = delete;
  void stop() override;
  const void* movie() const override;

 private:
  TimelineHandle* handle_;
};

}  // namespace tq
