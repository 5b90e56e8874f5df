// The consumer of a download to a file: the received bytes go through the
// owner's file writer, progress goes to the owner, and the file is kept
// only when the transfer ends with status 200 (or 0, a local file) and at
// least one byte was written. While a redirect is being checked the bytes
// are held and written only once the check allows it; a refusal discards
// them.
//
// The owner is the script's file reference with its file target (local
// storage); it answers DownloadOwner, and decides each URL the load goes on
// at (urlReported): at once, or later through beginRedirectCheck and
// redirectChecked while a network access check waits for policy files.
#pragma once

#include <cstdint>
#include <vector>

#include "netbase/loader/url_loader.h"

namespace tq {

class DownloadConsumer;

class DownloadOwner {
 public:
  virtual ~DownloadOwner() = default;
  virtual void progress(uint64_t loaded, int64_t total) {}
  virtual void ioError() {}        // IOErrorEvent 2038
  virtual void securityError() {}  // a redirect was refused
  // The loader refused a redirect to `url` before anything was asked of
  // its server (it had no grant for this requester).
  virtual void redirectRefused(const char* url) { securityError(); }
  virtual void complete() {}
  // The file target: false when the file cannot be opened or written.
  virtual bool openWriter() = 0;
  virtual bool write(const uint8_t* bytes, size_t length) = 0;
  // Closes the writer and keeps the file (the URL the body came from).
  virtual bool commit(const ParsedUrl& url) = 0;
  // Removes what an unfinished download left.
  virtual void discard() = 0;
  // The load goes on at the consumer's `url` (its start and every
  // redirect): false refuses it (the owner has reported why).
  virtual bool urlReported(DownloadConsumer& consumer) { return true; }
};

class DownloadConsumer final : public LoadConsumer {
 public:
  // The owner must outlive the consumer or call detachOwner first.
  explicit DownloadConsumer(DownloadOwner* owner) : owner_(owner) {}

  void write(const uint8_t* bytes, size_t length) override;
  // The first length announced is kept.
  void setExpectedLength(int64_t length) override;
  void finish(bool success) override;
  bool urlReported() override { return owner_ && !done_ && owner_->urlReported(*this); }
  // Nothing was written from the refused server; the owner hears of the
  // refusal, not of the load's failure after it.
  void redirectRefused(const char* url, bool headers) override;

  // A redirect to `url` is being checked: data is held until redirectChecked.
  void beginRedirectCheck(const ParsedUrl& url);
  void redirectChecked(bool allowed);
  void detachOwner() { owner_ = nullptr; }

  uint64_t bytesWritten() const { return bytesWritten_; }
  bool committed() const { return committed_; }
  bool holding() const { return holdForCheck_; }

 private:
  void writeThrough(const uint8_t* bytes, size_t length);
  void complete(bool success);

  DownloadOwner* owner_;
  bool writerOpen_ = false;
  bool writeFailed_ = false;
  bool holdForCheck_ = false;
  bool finishPending_ = false;
  bool finishSuccess_ = false;
  bool done_ = false;
  bool committed_ = false;
  bool lengthKnown_ = false;
  uint64_t bytesWritten_ = 0;
  std::vector<uint8_t> held_;
  ParsedUrl currentUrl_;
};

}  // namespace tq
