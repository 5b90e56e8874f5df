// Byte FIFOs: the send buffer of TCP connections and the in-memory data of
// URL and file streams (ChunkedByteBuffer), and a file-backed stream with the
// same interface (FileByteBuffer).
#pragma once

#include <atomic>
#include <cstdint>

namespace tq {

class ByteStreamBuffer {
 public:
  virtual ~ByteStreamBuffer() = default;
  virtual void write(const void* data, uint32_t count) = 0;
  // Drops count bytes from the front; false when fewer are available.
  virtual bool consume(uint32_t count) = 0;
  virtual bool isEmpty() const = 0;
  virtual uint64_t available() const = 0;
  // Caps the growth of the buffer; 0 means no cap.
  virtual void setLimit(int64_t count) = 0;
  virtual uint64_t writtenTotal() const = 0;
  // Copies up to count bytes from the front (no more than are available);
  // unless peeking they are consumed. Returns the number copied.
  virtual uint32_t read(void* destination, uint32_t count, bool peek) = 0;
  virtual void clear() = 0;
  virtual void setReadPosition(uint64_t position) = 0;
  virtual uint64_t readPosition() const = 0;
};

// A FIFO over a list of blocks of about 64 KB. Fully read blocks move to the
// tail and are written again, so a steady stream runs in a fixed set of
// blocks; clear (or consuming everything) frees them.
class ChunkedByteBuffer final : public ByteStreamBuffer {
 public:
  ChunkedByteBuffer() = default;
  ~ChunkedByteBuffer() override;
  ChunkedByteBuffer(const ChunkedByteBuffer&) = delete;
  ChunkedByteBuffer& operator=(const ChunkedByteBuffer&) = delete;

  void write(const void* data, uint32_t count) override;
  bool consume(uint32_t count) override;
  bool isEmpty() const override { return readOffset_ == writeOffset_; }
  uint64_t available() const override { return writeOffset_ - readOffset_; }
  void setLimit(int64_t count) override;
  uint64_t writtenTotal() const override { return 0; }
  uint32_t read(void* destination, uint32_t count, bool peek) override;
  void clear() override;
  void setReadPosition(uint64_t) override {}
  uint64_t readPosition() const override { return 0; }

  // Usable bytes of all blocks of this buffer.
  uint32_t capacity() const { return capacity_; }
  int blockCount() const;

  // Usable bytes of all blocks of all chunked buffers of the process.
  static uint64_t totalBlockBytes();

  static constexpr uint32_t kBlockHeader = 12;

 private:
  struct Block;
  void grow(uint32_t extra);
  void recycleReadBlocks();

  Block* head_ = nullptr;
  Block* tail_ = nullptr;
  uint32_t capacity_ = 0;
  int32_t limit_ = -1;
  uint32_t readOffset_ = 0;
  uint32_t writeOffset_ = 0;
};

// The file a FileByteBuffer streams through. Stream and file layers provide
// implementations; the buffer owns the one it is given.
class ByteFile {
 public:
  virtual ~ByteFile() = default;
  virtual bool seek(uint64_t position) = 0;
  // Bytes read or written, or -1 on failure.
  virtual int64_t read(void* data, uint32_t count) = 0;
  virtual int64_t write(const void* data, uint32_t count) = 0;
  // Truncates the file to length 0.
  virtual void reset() = 0;
};

class FileByteBuffer final : public ByteStreamBuffer {
 public:
  explicit FileByteBuffer(ByteFile* file) : file_(file) {}
  ~FileByteBuffer() override;
  FileByteBuffer(const FileByteBuffer&) = delete;
  FileByteBuffer& operator=(const FileByteBuffer&) = delete;

  void write(const void* data, uint32_t count) override;
  bool consume(uint32_t count) override;
  bool isEmpty() const override { return readPos_ >= writePos_; }
  uint64_t available() const override { return readPos_ >= writePos_ ? 0 : writePos_ - readPos_; }
  void setLimit(int64_t count) override { limit_ = count == 0 ? -1 : count; }
  uint64_t writtenTotal() const override { return writePos_; }
  uint32_t read(void* destination, uint32_t count, bool peek) override;
  void clear() override;
  void setReadPosition(uint64_t position) override;
  uint64_t readPosition() const override { return readPos_; }

  int64_t limit() const { return limit_; }

 private:
  uint64_t readPos_ = 0;
  uint64_t writePos_ = 0;
  int64_t limit_ = -1;
  ByteFile* file_;
};

}  // namespace tq
