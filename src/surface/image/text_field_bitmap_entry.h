// The tracked resource of a text field's cached rendering (category 13): a
// pixel buffer the text field draws into and can throw away, since it
// renders again the next time it draws. The text field is reached through
// TextFieldSurfaceOwner (the text layer implements it).
#pragma once

#include <cstdint>

#include "surface/image/resource_tracker.h"

namespace tq {

class PixelBuffer;

class TextFieldSurfaceOwner {
 public:
  // Releases the cached buffer (unlocking it first when the field holds a
  // lock); the entry goes with it or stays unlinked.
  virtual void releaseSurface() = 0;
  // The owning player forbids purging text-field bitmaps.
  virtual bool surfacePurgeForbidden() = 0;

 protected:
  ~TextFieldSurfaceOwner() = default;
};

class TextFieldBitmapEntry final : public TrackedResource {
 public:
  TextFieldBitmapEntry(ResourceTracker* tracker, PixelBuffer* buffer, TextFieldSurfaceOwner* owner,
                       int64_t rememberedBytes)
      : TrackedResource(tracker), buffer_(buffer), owner_(owner), remembered_(rememberedBytes) {}
  int32_t category() const override { return kTextFieldBitmap; }
  // The buffer's size, or the remembered one when the buffer reports 0.
  int64_t byteSize() const override;
  bool canPurge() override { return !owner_->surfacePurgeForbidden(); }
  void purge() override { owner_->releaseSurface(); }
  // The stage's fill lists name the field's image while it draws.
  bool purgeWaitsForPass() const override { return true; }
  // Nothing: the field renders again when it next draws.
  void rebuild() override {}
  void setBuffer(PixelBuffer* buffer) { buffer_ = buffer; }

 private:
  PixelBuffer* buffer_;
  TextFieldSurfaceOwner* owner_;
  int64_t remembered_;
};

}  // namespace tq
