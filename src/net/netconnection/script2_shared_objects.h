// The script-2 SharedObject class's native entry (class 2106) for local
// objects, over the player's shared-object host (the storage the script-3
// class uses: the same paths, files and failure rules). The class's
// script half calls it by operation number:
//
//   202 find local (name, local path, secure) -> the live object of that
//       identity made by 204, or null;
//   204 create local (new plain object, name, local path, secure) -> bool:
//       the object becomes a shared object (kind 19) whose "data" (kind 20)
//       holds what its file held; refused: false, and the script-2 global
//       "System" hears "SharedObject.Failed" through its onStatus;
//   2 flush (minimum disk space) -> bool; 3 close; 4 size -> bytes of the
//       file a flush writes (0 for no members); 6 clear (the data emptied,
//       the file removed);
//   206 delete all (url) and 207 disk usage (url) -> number, application
//       content only (else nothing: undefined).
//
// Values are encoded in AMF0 (encoding 0), as every script-2 object's
// file is. The objects stay live until the content closes: `closeAll`
// then hands every one's data to the host once more, so what changed
// since its last flush is written.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "net/amf/amf_host.h"
#include "player/core/player/core_player.h"
#include "player/script/shared_object_host.h"

namespace tq {
class CorePlayer;
}
namespace tq::script2 {
struct NativeCallRecord;
class Script2Object;
}  // namespace tq::script2

namespace tq::netconnection {

inline constexpr uint32_t kScript2SharedObjectClass = 2106;

enum Script2SharedObjectOp : uint32_t {
  kScript2SoFlush = 2,
  kScript2SoClose = 3,
  kScript2SoSize = 4,
  kScript2SoClear = 6,
  kScript2SoFindLocal = 202,
  kScript2SoCreateLocal = 204,
  kScript2SoDeleteAll = 206,
  kScript2SoDiskUsage = 207,
};

class Script2SharedObjects final : public Script2SharedObjectTable, public Script2SharedObjectChanges {
 public:
  // Installs itself on the host (and the class's entry, process-wide).
  Script2SharedObjects(CorePlayer* player, SharedObjectHost* host);
  ~Script2SharedObjects() override;
  Script2SharedObjects(const Script2SharedObjects&) = delete;
  Script2SharedObjects& operator=(const Script2SharedObjects&) = delete;

  // The player's thread, inside its entry, before the host closes; the
  // objects' roots go (with write false, after a heap failure, nothing is
  // encoded).
  void closeAll(bool write);

  static void dispatch(script2::NativeCallRecord* r);

  // A change below a live object's data: the object is dirty, so its next
  // flush writes even when the bytes come out the same.
  void sharedObjectCoreChanged(script2::Script2Object* sharedObject) override;

 private:
  struct Live;
  Live* liveOf(script2::Script2Object* o);
  void createLocal(script2::NativeCallRecord* r);
  void findLocal(script2::NativeCallRecord* r);
  // The data body of a live object; false (reported) when it cannot be
  // encoded.
  bool encode(Live& live, std::string& body, bool& wroteAny);
  void refused(script2::NativeCallRecord* r);

  CorePlayer* player_;
  SharedObjectHost* host_;
  amf::AmfHost amfHost_;
  std::vector<std::unique_ptr<Live>> live_;
};

}  // namespace tq::netconnection
