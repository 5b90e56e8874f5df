// What script-2 loads carry besides the request: the clip loader's record,
// whose listener object hears how a load into a clip went.
#pragma once

#include <string>

#include "gc/collector/gc_object.h"
#include "player/core/player/url_requests.h"

namespace tq {

namespace script2 {
class Script2Object;
}  // namespace script2

// The loader record a clip loader gives its requests (owned by the
// request). The listener object is held for as long as the record lives;
// a refused request sends it "onLoadError".
class ClipLoadListener final : public UrlRequestLoaderRecord {
 public:
  explicit ClipLoadListener(Collector* c, std::string text = std::string());
  ~ClipLoadListener() override;
  ClipLoadListener(const ClipLoadListener&) = delete;
  ClipLoadListener& operator=(const ClipLoadListener&) = delete;
  // Holds the new object and lets the old one go (null: none).
  void setListener(script2::Script2Object* object);
  script2::Script2Object* listener() const { return listener_.get(); }
  const std::string& text() const { return text_; }

 private:
  // A counted reference: no reap takes the object while the record holds it.
  GCRootRC<script2::Script2Object> listener_;
  std::string text_;
};

}  // namespace tq
