// What a clip's attachAudio takes: an audio source behind a script-2 object
// (a microphone). The layers that own such sources install a finder; the
// clip keeps the link its attachment gave, and dropping the link (a
// detach, another source, the clip's end) lets the source go. A link
// outliving its source does nothing.
#pragma once

#include <memory>

namespace tq::script2 {

class Script2Object;
class Script2Runtime;

class Script2AudioSource {
 public:
  class Link {
   public:
    virtual ~Link() = default;
    // Whether this link was made by `source` (compared, never followed).
    virtual bool of(const Script2AudioSource* source) const = 0;
  };
  // A timeline starts playing the source: the content's version is above 7
  // when `newerMovie` is set.
  virtual std::unique_ptr<Link> attach(bool newerMovie) = 0;

 protected:
  ~Script2AudioSource() = default;
};

// The source behind an object, or null when it stands for none.
using Script2AudioSourceFinder = Script2AudioSource* (*)(Script2Runtime& rt, Script2Object* o);

// Process-wide and function pointers only (at most four finders).
void addScript2AudioSourceFinder(Script2AudioSourceFinder finder);
Script2AudioSource* findScript2AudioSource(Script2Runtime& rt, Script2Object* o);

}  // namespace tq::script2
