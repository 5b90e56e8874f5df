// ByteArray.writeObject/readObject with an object encoding below 3: the
// AMF0 encoder and decoder of script-3 values over the byte array's stream.
#include "net/amf/script3_amf0.h"

#include "net/amf/amf0_values.h"
#include "net/amf/amf_stream.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/amf/amf3.h"
#include "vm/builtins/bytearray/data_io.h"
#include "vm/core/model/toplevel.h"

namespace tq {

namespace {

const Amf0ObjectCodec kCodec = {&readScript3Amf0, &writeScript3Amf0};

}  // namespace

Atom readScript3Amf0(Toplevel* toplevel, ScriptObject* input) {
  DataInput* in = dataInputOf(input);
  if (!in) toplevel->throwArgumentError(2004);
  amf::Amf0ValueReader reader(toplevel, *in);
  return reader.readValueAmf0();
}

void writeScript3Amf0(Toplevel* toplevel, ScriptObject* output, Atom value) {
  DataOutput* out = dataOutputOf(output);
  if (!out) toplevel->throwArgumentError(2004);
  // Gathered first, so a value that fails leaves the byte array as it was.
  amf::AmfStream bytes;
  amf::Amf0ValueWriter writer(toplevel, bytes);
  writer.writeValueAmf0(value);
  if (bytes.position() > 0) out->write(bytes.buffer(), uint32_t(bytes.position()));
}

void installScript3Amf0Codec() { registerAmf0ObjectCodec(&kCodec); }

}  // namespace tq
