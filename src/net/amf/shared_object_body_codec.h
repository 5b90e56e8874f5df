// The data-body codec of script-3 shared objects: the dual-mode writer and
// reader (amf_dual.h) over the body layout of shared_object_data.h, so a
// local file and a remote message encode values the same way (one
// reference table per body: a value shared by two members, or a cycle
// through the data, reads back shared).
//
// Files written before this codec existed stay readable: they encoded each
// member on its own (a fresh reference table per member) and, in encoding
// 3, named members with AMF3 strings and wrote the value without the 0x11
// switch. A body the current layout refuses is read that way; anything
// either layout refuses is damaged.
//
// Known limit of that fallback: an encoding-0 file of the older writer
// whose second or later member holds a reference inside itself parses in
// the current layout too, with that reference pointing at an earlier
// member's object. Such files come only from this player's earlier builds.
#pragma once

#include "net/amf/amf_host.h"
#include "player/script/shared_object_host.h"

namespace tq::script2 {
class Script2Runtime;
}

namespace tq::amf {

class AmfSharedObjectBodyCodec final : public SharedObjectBodyCodec {
 public:
  // The runtime is the player's script-2 one (the dual serializers are
  // script-2 serializers with script-3 values inside).
  explicit AmfSharedObjectBodyCodec(script2::Script2Runtime& rt) : rt_(rt) {}

  bool encode(Toplevel* toplevel, ScriptObject* owner, ScriptObject* data, uint32_t encoding, std::string& out,
              bool* wroteAny, std::string* error) override;
  bool decode(Toplevel* toplevel, ScriptObject* owner, const std::string& body, ScriptObject* data,
              uint32_t* encoding, std::string* error) override;

 private:
  script2::Script2Runtime& rt_;
  AmfHost host_;
};

// The older per-member layout, for the fallback and for tests that make
// such files: true when the whole body decodes.
bool readOlderSharedObjectBody(Toplevel* toplevel, const std::string& body, ScriptObject* data,
                               uint32_t* encoding);

}  // namespace tq::amf
