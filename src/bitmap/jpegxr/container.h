// JpegXrContainer: the tagged file format around a JPEG XR codestream - a
// little-endian TIFF-like header ("II" 0xBC 0x01), a chain of image file
// directories (IFDs) and the codestream bytes they point at.
//
// Reading: parse copies every value out of the data (the data need not
// outlive the call); the getters answer per image. Writing: one image into
// a memory stream (beginFile, addImage, the setters, writeIfd, the codec
// appends the codestream, finishFile).
//
// The first failure is kept as a sticky error (-1 image number out of
// range, -2 bad signature, -4 read past the end, -5 invalid structure or
// missing tag, -6 allocation failed); every operation but parse does nothing
// once it is set, and parse clears it when it starts. Getters then answer 0,
// 80 (no pixel format) or 255 (band presence).
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmap/jpegxr/memory_stream.h"

namespace tq {

class JpegXrContainer {
 public:
  static constexpr int kMaxIfds = 64;
  static constexpr uint16_t kTagPixelFormat = 0xBC01;
  static constexpr uint16_t kTagWidth = 0xBC80, kTagHeight = 0xBC81;
  static constexpr uint16_t kTagImageOffset = 0xBCC0, kTagImageByteCount = 0xBCC1;
  static constexpr uint16_t kTagAlphaOffset = 0xBCC2, kTagAlphaByteCount = 0xBCC3;
  static constexpr uint16_t kTagImageBands = 0xBCC4, kTagAlphaBands = 0xBCC5;

  JpegXrContainer();
  ~JpegXrContainer();
  JpegXrContainer(const JpegXrContainer&) = delete;
  JpegXrContainer& operator=(const JpegXrContainer&) = delete;

  int32_t error() const { return error_; }

  int32_t parse(const uint8_t* data, size_t length);
  int32_t imageCount();
  int pixelFormat(int image);
  uint32_t imageWidth(int image);
  uint32_t imageHeight(int image);
  uint32_t imageOffset(int image);
  uint32_t imageByteCount(int image);
  uint32_t alphaOffset(int image);
  uint32_t alphaByteCount(int image);
  uint32_t imageBandPresence(int image);
  uint32_t alphaBandPresence(int image);

  // Writer.
  void beginFile();
  void addImage();
  void setPixelFormat(int index);
  int pixelFormatIndex() const;
  void setImageSize(uint32_t width, uint32_t height);
  void setSeparateAlpha(bool on);
  bool separateAlpha() const { return !error_ && separateAlpha_; }
  void writeIfd();
  // With separate alpha: the image codestream has been written, the alpha
  // codestream follows (-5 without separate alpha or before any image
  // data). finishFile then gives the image the bytes up to here and the
  // alpha plane the rest; a separate-alpha file without it is -5.
  void beginAlphaCodestream();
  void finishFile();
  // The write stream: the codec appends the codestream here; after
  // finishFile its bytes are the file.
  JpegXrMemoryStream& stream() { return out_; }

 private:
  struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint8_t inlineBytes[4];
    void* data;  // the loaded array of an out-of-line value, else null
  };
  struct Ifd {
    uint32_t count = 0;
    Entry* entries = nullptr;
  };

  int32_t fail(int32_t code) {
    if (!error_) error_ = code;
    return error_;
  }
  void freeIfds();
  int32_t readIfd(JpegXrMemoryStream& in, Ifd& ifd, uint32_t* next);
  int32_t loadValues(JpegXrMemoryStream& in, Ifd& ifd);
  const Entry* find(int image, uint16_t tag);
  // A count-1 integer of type 1, 3 or 4; *present false when absent.
  uint32_t number(int image, uint16_t tag, bool* present);
  void writeEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value);
  void write16(uint16_t v);
  void write32(uint32_t v);

  int32_t error_ = 0;
  int32_t imageCount_ = 0;
  Ifd* ifds_ = nullptr;

  JpegXrMemoryStream out_;
  int64_t fileStart_ = 0;
  int64_t byteCountAt_ = 0;
  int64_t alphaOffsetAt_ = 0;
  int64_t alphaByteCountAt_ = 0;
  int64_t dataStart_ = 0;
  int64_t alphaStart_ = 0;
  uint8_t guid_[16] = {};
  uint32_t width_ = 0, height_ = 0;
  bool separateAlpha_ = false;
  int imagesAdded_ = 0;
};

}  // namespace tq
