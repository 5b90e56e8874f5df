// The data-body codec of script-3 shared objects.
#include "net/amf/shared_object_body_codec.h"

#include <string>

#include "net/amf/amf_dual.h"
#include "net/amf/script_frame.h"
#include "net/amf/shared_object_data.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"

namespace tq::amf {

namespace {

// Removes what a refused reading left on data.
void emptyData(ScriptObject* data) {
  // Each pass asks for the first name again, since the one found before has just been deleted. A
  // refused deletion ends the loop, which would otherwise meet the same name forever.
  for (;;) {
    int32_t i = data->nextNameIndex(0);
    if (i <= 0) return;
    if (!data->deleteAtomProperty(data->nextName(i))) return;
  }
}

// An inline AMF3 string (U29 of length << 1 | 1, then the bytes); false for
// a reference or bytes past the end.
bool olderAmf3Name(const uint8_t* p, size_t n, size_t& at, std::string& s) {
  uint32_t v = 0;
  // The first three bytes give 7 bits each and the fourth all 8, making 29. The bytes 0x81 0x01
  // give 1 << 7 | 1 = 129, an inline string of 129 >> 1 = 64 bytes.
  for (int i = 0; i < 4; ++i) {
    if (at >= n) return false;
    uint8_t b = p[at++];
    if (i == 3) {
      v = (v << 8) | b;
      break;
    }
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  if (!(v & 1)) return false;
  size_t len = v >> 1;
  // at never exceeds n here, so the subtraction cannot wrap, whereas at + len is not bounded by
  // the check.
  if (n - at < len) return false;
  s.assign(reinterpret_cast<const char*>(p + at), len);
  at += len;
  return true;
}

}  // namespace

bool AmfSharedObjectBodyCodec::encode(Toplevel* toplevel, ScriptObject* owner, ScriptObject* data,
                                      uint32_t encoding, std::string& out, bool* wroteAny, std::string* error) {
  AmfDualWriter w(rt_, host_, toplevel, owner, encoding < 3 ? 0 : 3, false);
  if (!writeSharedObjectDataScript3(w, data, true, nullptr)) {
    if (error) *error = "a value of the data cannot be encoded";
    return false;
  }
  const AmfStream& s = w.stream();
  // out is assigned only on success, so a failed encode leaves the caller's string as it was.
  out.assign(reinterpret_cast<const char*>(s.buffer()), size_t(s.position()));
  // The encoding word alone takes 4 bytes, so anything longer holds at least one member.
  if (wroteAny) *wroteAny = out.size() > 4;
  return true;
}

bool AmfSharedObjectBodyCodec::decode(Toplevel* toplevel, ScriptObject* owner, const std::string& body,
                                      ScriptObject* data, uint32_t* encoding, std::string* error) {
  const auto* p = reinterpret_cast<const uint8_t*>(body.data());
  if (body.size() < 4 || p[0] || p[1] || p[2] || (p[3] != 0 && p[3] != 3)) {
    if (error) *error = "unknown object encoding";
    return false;
  }
  // The size is handed on as an int32_t limit and must fit one.
  if (body.size() > 0x7FFFFFF0u) {
    if (error) *error = "body too large";
    return false;
  }
  {
    AmfDualReader r(p, uint32_t(body.size()), rt_, host_, toplevel, owner, false);
    SharedObjectDataRead read = readSharedObjectDataScript3(r, data, int32_t(body.size()), true);
    if (read.ok) {
      if (encoding) *encoding = p[3];
      return true;
    }
  }
  // The refused reading may have stored some members already. The fallback starts over at the
  // first member, so data is emptied to keep the two readings from mixing; whatever it held before
  // the call goes too.
  emptyData(data);
  if (readOlderSharedObjectBody(toplevel, body, data, encoding)) return true;
  emptyData(data);
  if (error) *error = "the data do not decode";
  return false;
}

bool readOlderSharedObjectBody(Toplevel* toplevel, const std::string& body, ScriptObject* data,
                               uint32_t* encoding) {
  const auto* p = reinterpret_cast<const uint8_t*>(body.data());
  const size_t n = body.size();
  if (n < 4 || n > 0x7FFFFFF0u || p[0] || p[1] || p[2] || (p[3] != 0 && p[3] != 3)) return false;
  const bool amf3 = p[3] == 3;
  ScriptCore* core = toplevel->core();
  size_t at = 4;
  while (at < n) {
    std::string name;
    if (amf3) {
      if (!olderAmf3Name(p, n, at, name)) return false;
    } else {
      if (n - at < 2) return false;
      // Encoding 0 names carry a big-endian u16 length: 00 01 61 is "a" and moves at by 3.
      size_t len = size_t(p[at]) << 8 | p[at + 1];
      if (n - at - 2 < len) return false;
      name.assign(reinterpret_cast<const char*>(p + at + 2), len);
      at += 2 + len;
    }
    // Each member was written on its own: a fresh decoder (and reference
    // table) per value.
    AmfStream in(p + at, uint32_t(n - at));
    AmfStreamInput source(toplevel, in);
    Atom value = kUndefinedAtom;
    // A script error raised while decoding becomes false here, so the caller gets a refused body
    // instead of an exception.
    bool ok = containScriptErrors(toplevel, [&] {
      Amf3ObjectInput amf3Input(toplevel, source);
      if (amf3) {
        value = amf3Input.amfReadValue();
      } else {
        Amf0ValueReader reader(toplevel, source, &amf3Input);
        value = reader.readValueAmf0();
      }
    });
    if (!ok || in.error()) return false;
    // The stream began at p + at, so its position is the length of this value alone.
    at += size_t(in.position());
    if (at >= n) return false;  // the flag byte is missing
    // The flag byte is stepped over unread; no sync state is restored from this layout.
    ++at;
    String* key = core->internString(core->newStringUTF8(name.data(), int32_t(name.size())));
    data->setAtomProperty(key->toAtom(), value);
  }
  if (encoding) *encoding = p[3];
  return true;
}

}  // namespace tq::amf
