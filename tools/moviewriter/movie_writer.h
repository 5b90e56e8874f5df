// A movie file writer for tests, fuzz seeds and build tools. It shares no
// code with the player's reader (standard library, zlib and the LZMA SDK
// only), so a fault in the reader cannot hide in a mirrored fault here.
//
// A movie is built tag by tag into its uncompressed form ("VPQ" image), then
// written in any of the three body forms. Nothing is checked on purpose: the
// reader's tests need wrong movies, which the escape hatches give - any
// signature bytes and version, a declared length of choice, forced long tag
// headers, tag headers with lengths that do not match their bodies, raw bytes
// anywhere, LZMA streams without an end marker or with a patched dictionary
// size, compressed-length overrides, trailing data and truncation. The
// layout records where every tag lies for patching.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace tq::moviewriter {

enum class BodyForm { kPlain, kZlib, kLzma };

// Bit-packed fields, most significant bit first, as the format's records.
class BitWriter {
 public:
  void bits(uint32_t value, int width);
  void signedBits(int32_t value, int width);
  // Pads to a byte boundary and returns the bytes.
  std::vector<uint8_t> finish();
  // The fewest bits that hold every value as a signed field.
  static int signedWidth(std::initializer_list<int32_t> values);

 private:
  std::vector<uint8_t> bytes_;
  uint32_t pending_ = 0;
  int count_ = 0;
};

// The body of one tag.
class TagBody {
 public:
  TagBody& u8(uint8_t v);
  TagBody& u16(uint16_t v);
  TagBody& u32(uint32_t v);
  TagBody& bytes(const void* data, size_t length);
  TagBody& bytes(const std::vector<uint8_t>& data) { return bytes(data.data(), data.size()); }
  TagBody& string(const std::string& s);  // with its NUL
  TagBody& rgb(uint8_t r, uint8_t g, uint8_t b);
  TagBody& rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
  // Rectangle record; width 0 picks the smallest that holds the values.
  TagBody& rect(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax, int width = 0);
  // Matrix record; scale and rotate parts are written when given.
  struct Matrix {
    std::optional<std::pair<int32_t, int32_t>> scale;   // scale x, scale y (16.16)
    std::optional<std::pair<int32_t, int32_t>> rotate;  // rotate-skew 0, 1 (16.16)
    int32_t tx = 0;
    int32_t ty = 0;
  };
  TagBody& matrix(const Matrix& m);
  // Colour transform record: flags bit 0 multipliers, bit 1 offsets; four
  // values each (red, green, blue, alpha; alpha written only withAlpha).
  // Width 0 picks the smallest that holds the values, at most 15 bits
  // (-16384 to 16383; wider throws std::invalid_argument).
  struct ColorTransform {
    std::optional<std::array<int32_t, 4>> multipliers;
    std::optional<std::array<int32_t, 4>> offsets;
  };
  TagBody& colorTransform(const ColorTransform& t, bool withAlpha, int width = 0);

  const std::vector<uint8_t>& data() const { return data_; }

 private:
  std::vector<uint8_t> data_;
};

// Where one tag lies in the uncompressed image.
struct TagLayout {
  uint16_t code = 0;
  size_t headerOffset = 0;
  size_t bodyOffset = 0;
  size_t bodyLength = 0;  // the bytes written, whatever the header says
  bool longHeader = false;
};

struct MovieLayout {
  size_t frameHeaderOffset = 8;
  std::vector<TagLayout> tags;
};

// Byte offsets of a compressed file's fields.
struct FileOffsets {
  static constexpr size_t kSignature = 0;
  static constexpr size_t kVersion = 3;
  static constexpr size_t kLength = 4;
  static constexpr size_t kBody = 8;
  static constexpr size_t kLzmaCompressedLength = 8;
  static constexpr size_t kLzmaProps = 12;
  static constexpr size_t kLzmaStream = 17;
};

struct LzmaFileOptions {
  int level = 5;
  uint32_t dictionarySize = 1u << 16;
  bool endMarker = true;
  // Written into the properties after encoding (the stream stays valid).
  std::optional<uint32_t> patchedDictionarySize;
  std::optional<int32_t> compressedLength;  // instead of the true length
};

class MovieWriter {
 public:
  explicit MovieWriter(uint8_t version = 10);

  // The three signature bytes as given (lower case, nonsense, anything); by
  // default the form's own.
  void setSignature(const std::string& signature) { signature_ = signature; }
  void setVersion(uint8_t version) { version_ = version; }
  uint8_t version() const { return version_; }
  // The header's file length; by default the true uncompressed length.
  void setDeclaredLength(int32_t length) { declaredLength_ = length; }

  // Frame rectangle (twips), rate (8.8) and frame count.
  MovieWriter& frameHeader(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax,
                           uint16_t rate = 24 << 8, uint16_t frames = 1);
  // A tag with the short header when its body is below 63 bytes.
  MovieWriter& tag(uint16_t code, const std::vector<uint8_t>& body);
  MovieWriter& tag(uint16_t code, const TagBody& body) { return tag(code, body.data()); }
  // Always the long header, even for short bodies.
  MovieWriter& longTag(uint16_t code, const std::vector<uint8_t>& body);
  // A header that claims declaredLength while `body` is written.
  MovieWriter& tagWithLength(uint16_t code, uint32_t declaredLength, bool longHeader,
                             const std::vector<uint8_t>& body);
  // Bytes appended to the image as they are.
  MovieWriter& raw(const std::vector<uint8_t>& bytes);

  // The tags a first movie needs.
  MovieWriter& fileAttributes(uint32_t flags);  // 69
  MovieWriter& symbolClass(const std::vector<std::pair<uint16_t, std::string>>& symbols);  // 76
  MovieWriter& exportAssets(const std::vector<std::pair<uint16_t, std::string>>& symbols);  // 56
  // Import assets (57), or import assets 2 (71: its two reserved bytes 1, 0
  // follow the URL): ids and the names the source exports them under.
  MovieWriter& importAssets(const std::string& url, const std::vector<std::pair<uint16_t, std::string>>& symbols,
                            bool second = false);
  MovieWriter& doScriptBlock(uint32_t flags, const std::string& name,
                             const std::vector<uint8_t>& block);  // 82
  MovieWriter& showFrame();                                       // 1
  MovieWriter& end();                                             // 0

  // What the player's tests need besides script blocks and symbol classes.
  // Colours are 0xRRGGBBAA; coordinates are twips.
  MovieWriter& backgroundColor(uint32_t rgb);  // 9
  // A rectangle filled with one colour: tag 2 (RGB) when the colour is
  // opaque, else tag 32 (RGBA). Bounds are the rectangle.
  MovieWriter& rectangleShape(uint16_t id, int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax,
                              uint32_t rgba);
  struct Placement {
    uint16_t depth = 1;
    std::optional<uint16_t> character;
    std::optional<TagBody::Matrix> matrix;
    std::optional<TagBody::ColorTransform> colorTransform;  // with alpha
    std::optional<uint16_t> ratio;
    std::optional<std::string> name;
    std::optional<uint16_t> clipDepth;
    bool move = false;  // modify the object already at the depth
    // Clip actions (flag 0x80): one record per entry, in order. A record
    // whose mask has the key-press bit 0x20000 writes its key code first
    // (counted in the record size). Masks are 16 bits below version 6.
    struct ClipAction {
      uint32_t mask = 0;
      uint8_t keyCode = 0;
      std::vector<uint8_t> actions;  // opaque action bytes
    };
    std::vector<ClipAction> clipActions;
    // Place object 3 only (placeObject3): the filter list (each record's
    // id byte and its fields, see the filter helpers below), the blend
    // mode byte, the cache flag byte, the visible byte and the opaque
    // background (0xRRGGBBAA, written as its four bytes in that order).
    struct Filter {
      uint8_t id = 0;
      std::vector<uint8_t> fields;
    };
    std::optional<std::vector<Filter>> filters;
    std::optional<uint8_t> blendMode;
    std::optional<uint8_t> cacheAsBitmap;
    std::optional<uint8_t> visible;
    std::optional<uint32_t> background;
  };
  MovieWriter& placeObject2(const Placement& p);  // 26
  // The same with the second flag byte and the fields above.
  MovieWriter& placeObject3(const Placement& p);  // 70
  // Place object 4: place object 3's fields, then `objectData` (one
  // encoded value, written as given) up to the tag's end. `code` 70 writes
  // place object 3 with the trailing bytes.
  MovieWriter& placeObject4(const Placement& p, const std::vector<uint8_t>& objectData, uint16_t code = 94);
  // Filter records of a placement (colours 0xRRGGBBAA; blurs and the
  // angle and distance as given, written in 16.16; strength in 8.8).
  static Placement::Filter dropShadowFilter(uint32_t rgba, double blurX, double blurY, double angle,
                                            double distance, double strength, int quality,
                                            bool inner = false, bool knockout = false);
  static Placement::Filter blurFilter(double blurX, double blurY, int quality);
  static Placement::Filter glowFilter(uint32_t rgba, double blurX, double blurY, double strength,
                                      int quality, bool inner = false, bool knockout = false);
  // A colour matrix: four rows of five (red, green, blue, alpha, offset).
  static Placement::Filter colorMatrixFilter(const float (&matrix)[20]);
  MovieWriter& removeObject2(uint16_t depth);     // 28
  // Frame actions (12) and a sprite's initialisation actions (59): the
  // bytes are opaque (nothing here knows action codes).
  MovieWriter& doAction(const std::vector<uint8_t>& actions);
  MovieWriter& initActions(uint16_t spriteId, const std::vector<uint8_t>& actions);
  // A lossless bitmap of 32-bit pixels (format 5), given as 0xAARRGGBB
  // row by row: tag 36 (premultiplied) with alpha, else tag 20.
  MovieWriter& losslessBitmap(uint16_t id, uint16_t width, uint16_t height,
                              const std::vector<uint32_t>& argb, bool withAlpha);
  // A lossless bitmap of 8-bit colour-mapped pixels (format 3): the colour
  // table (0xAARRGGBB, at most 256, stored premultiplied with alpha) and one
  // index per pixel, rows padded to four bytes.
  MovieWriter& losslessIndexedBitmap(uint16_t id, uint16_t width, uint16_t height,
                                     const std::vector<uint32_t>& colors, const std::vector<uint8_t>& indices,
                                     bool withAlpha);
  // A lossless bitmap of 15-bit pixels (format 4) from 0xRRGGBB colours,
  // each channel cut to its top 5 bits (always tag 20: no alpha).
  MovieWriter& lossless15Bitmap(uint16_t id, uint16_t width, uint16_t height, const std::vector<uint32_t>& rgb);
  // The shared JPEG tables (tag 8) and an image that uses them (tag 6): the
  // bytes as given (a tables-only stream; an abbreviated JPEG).
  MovieWriter& jpegTables(const std::vector<uint8_t>& tables);
  MovieWriter& jpegWithTables(uint16_t id, const std::vector<uint8_t>& jpeg);
  // An image file (JPEG, PNG or GIF) as tag 21; with an alpha plane
  // (width * height bytes, deflated here) tag 35; with a deblocking value
  // tag 90 (its plane optional).
  MovieWriter& imageFile(uint16_t id, const std::vector<uint8_t>& file);
  MovieWriter& imageFileWithAlpha(uint16_t id, const std::vector<uint8_t>& file, const std::vector<uint8_t>& alpha);
  MovieWriter& imageFileDeblocked(uint16_t id, const std::vector<uint8_t>& file, uint16_t deblocking,
                                  const std::vector<uint8_t>& alpha = {});
  // A rectangle filled with a clipped bitmap from the top-left corner (tag
  // 2): one bitmap pixel per `pixelTwips` twips (one screen pixel by
  // default), smoothed or not.
  MovieWriter& bitmapRectangleShape(uint16_t id, int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax,
                                    uint16_t bitmapId, bool smoothed = false, int32_t pixelTwips = 20);
  // A text field character (tag 37): the bounds (twips), then the record
  // the flags call for, each field written only when its flag is set
  // (0x1 font id and height, 0x8000 font class and height when no font,
  // 0x4 colour, 0x2 maximum length, 0x2000 layout, 0x80 initial text);
  // the variable name always.
  struct EditText {
    uint16_t flags = 0;
    uint16_t fontId = 0;
    std::string fontClass;
    uint16_t height = 240;
    std::array<uint8_t, 4> rgba = {0, 0, 0, 255};
    uint16_t maxLength = 0;
    uint8_t align = 0;
    uint16_t leftMargin = 0, rightMargin = 0;
    int16_t indent = 0, leading = 0;
    std::string variableName;
    std::string initialText;
  };
  MovieWriter& defineEditText(uint16_t id, int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax,
                              const EditText& field);  // 37
  // A sprite whose timeline is `timeline`'s tags (no frame header; an end
  // tag is added when its last tag is not one). The frame count is the
  // number of show-frame tags unless given.
  MovieWriter& defineSprite(uint16_t id, const MovieWriter& timeline,
                            std::optional<uint16_t> frameCount = std::nullopt);  // 39

  // A button character. Each part is one record: the states it shows in
  // (0x1 up, 0x2 over, 0x4 down, 0x8 hit test), its character, depth and
  // matrix; tag 34 records also carry a colour transform with alpha
  // (identity when absent). Tag 7 writes the records, the end byte and the
  // actions as given; tag 34 the menu flag, the offset of the condition
  // records (0 without any), the records, the end byte and the condition
  // records as given (opaque bytes).
  struct ButtonPart {
    uint8_t states = 0x1;
    uint16_t character = 0;
    uint16_t depth = 1;
    TagBody::Matrix matrix;
    std::optional<TagBody::ColorTransform> colorTransform;
  };
  MovieWriter& defineButton(uint16_t id, const std::vector<ButtonPart>& parts, bool extended = true,
                            bool trackAsMenu = false, const std::vector<uint8_t>& actions = {});  // 7, 34

  // Sounds. A format byte is codec << 4 | rate code << 2 (0 5512, 1 11025,
  // 2 22050, 3 44100 Hz) | 16-bit << 1 | stereo.
  struct SoundEnvelopePoint {
    uint32_t position = 0;
    uint16_t left = 32768;
    uint16_t right = 32768;
  };
  // The sound-information record of a start: the flags nibble (1 no
  // multiple, 2 stop) and the optional fields, each with its bit.
  struct SoundInfo {
    uint8_t flags = 0;
    std::optional<uint32_t> inPoint;
    std::optional<uint32_t> outPoint;
    std::optional<uint16_t> loops;
    std::optional<std::vector<SoundEnvelopePoint>> envelope;
  };
  // 14 (1022 when `secondForm`): an MP3 sound (codec 2) writes its 16-bit
  // seek-sample count before the data.
  MovieWriter& defineSound(uint16_t id, uint8_t format, uint32_t sampleCount, const std::vector<uint8_t>& data,
                           uint16_t seekSamples = 0, bool secondForm = false);
  MovieWriter& startSound(uint16_t id, const SoundInfo& info);                 // 15
  MovieWriter& startSound(uint16_t id) { return startSound(id, SoundInfo()); }
  MovieWriter& startSoundByClass(const std::string& name, const SoundInfo& info);  // 89
  MovieWriter& startSoundByClass(const std::string& name) { return startSoundByClass(name, SoundInfo()); }
  // 45 (18 with `firstForm`); an MP3 stream (codec 2 in the stream format)
  // writes the latency seek when given.
  MovieWriter& soundStreamHead(uint8_t playbackFormat, uint8_t streamFormat, uint16_t samplesPerBlock,
                               std::optional<int16_t> latencySeek = std::nullopt, bool firstForm = false);
  // 19, always with the long header. An MP3 block's body starts with its
  // sample count and seek count: use mp3StreamBlock.
  MovieWriter& soundStreamBlock(const std::vector<uint8_t>& data);
  MovieWriter& mp3StreamBlock(uint16_t samples, int16_t seekSamples, const std::vector<uint8_t>& frames);

  // The uncompressed movie image ("VPQ" unless another signature was set).
  std::vector<uint8_t> image() const;
  // The file in a body form.
  std::vector<uint8_t> file(BodyForm form, const LzmaFileOptions& lzma = {}) const;
  const MovieLayout& layout() const { return layout_; }
  // The bytes after the 8 header bytes: the frame header (if any) and tags.
  const std::vector<uint8_t>& body() const { return body_; }

 private:
  void header(uint16_t code, uint32_t length, bool longHeader);

  std::optional<std::string> signature_;
  uint8_t version_;
  std::optional<int32_t> declaredLength_;
  std::vector<uint8_t> body_;  // everything after the 8 header bytes
  MovieLayout layout_;
};

// The body of a button definition (tag 34 when extended, else 7), id first.
std::vector<uint8_t> buttonDefinition(uint16_t id, const std::vector<MovieWriter::ButtonPart>& parts,
                                      bool extended = true, bool trackAsMenu = false,
                                      const std::vector<uint8_t>& actions = {});

// Converts an uncompressed image into a body form, keeping its header bytes
// (signature byte 0 set to the form's letter).
std::vector<uint8_t> encodeBody(const std::vector<uint8_t>& image, BodyForm form,
                                const LzmaFileOptions& lzma = {});

// Decodes a file of any form back to its image; empty on failure. For tools
// and tests, not the player's incremental builder.
std::vector<uint8_t> decodeFile(const std::vector<uint8_t>& file);

// One line per tag of an image: "code length offset".
struct ListedTag {
  uint16_t code;
  uint32_t length;
  size_t bodyOffset;
};
// Walks the tags after the frame header; stops at the end tag, at data that
// does not hold a whole tag, or at the end of the image.
std::vector<ListedTag> listTags(const std::vector<uint8_t>& image);

// The tags of a tag stream (the image after its frame header, or a sprite's
// timeline) as text, one line per tag with the fields this writer knows
// (shapes, placements, bitmaps, sprites - whose own tags follow indented -,
// script blocks, symbol classes and the rest of the first movie's tags);
// other tags show their code and length. A tag that overruns its stream
// ends the listing with a note.
// Clip-action masks are read 16 bits wide below `version` 6.
std::string describeTags(const uint8_t* data, size_t length, int indent = 0, int version = 10);
// The whole image: its header line, then describeTags of the tags.
std::string describeImage(const std::vector<uint8_t>& image);

// Builds a movie from the text description documented in kDescriptionHelp.
// readFile gives the bytes of a file a line names (script blocks); false
// with a message naming the line on any error.
bool buildFromDescription(const std::string& text,
                          const std::function<bool(const std::string&, std::vector<uint8_t>&)>& readFile,
                          MovieWriter& out, std::string* error);
extern const char* const kDescriptionHelp;

void truncate(std::vector<uint8_t>& file, size_t length);
void appendTrailing(std::vector<uint8_t>& file, const std::vector<uint8_t>& bytes);

}  // namespace tq::moviewriter
