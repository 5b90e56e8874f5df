// The test extension linked into tq-app-exttest: functions that exercise
// the call path (each kind of value, a byte array filled in place, a
// bitmap inverted, a status event from another thread) and one function
// per way an extension can misbehave (a C++ exception, a value it was not
// given, objects left acquired, values kept past their call, calls from
// another thread or on a disposed context). Its entry points are entered
// in the link-time table under "TestExtInit" and "TestExtFini".
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "api/extension/native_extension_api.h"
#include "player/core/extensions/extension_symbols.h"

namespace {

TQExtValue gKept = 0;                 // a value kept past its call
TQExtContext gDisposedContext = nullptr;  // a context seen by the finalizer
int gContextsFinalized = 0;

TQExtValue str(TQExtContext ctx, const std::string& s) {
  TQExtValue v = 0;
  TQExtNewString(ctx, uint32_t(s.size()), reinterpret_cast<const uint8_t*>(s.data()), &v);
  return v;
}

TQExtValue integer(TQExtContext ctx, int32_t n) {
  TQExtValue v = 0;
  TQExtNewInt32(ctx, n, &v);
  return v;
}

TQExtValue echo(TQExtContext, void*, uint32_t argc, TQExtValue* argv) { return argc ? argv[0] : 0; }

// The arguments read back and made anew: each kind through its own reader.
TQExtValue remake(TQExtContext ctx, void*, uint32_t argc, TQExtValue* argv) {
  TQExtValue list = 0;
  TQExtNewArray(ctx, 0, &list);
  for (uint32_t i = 0; i < argc; ++i) {
    TQExtValue made = argv[i];
    int32_t n;
    double d;
    uint32_t b, length;
    const uint8_t* text;
    if (TQExtGetBool(ctx, argv[i], &b) == TQEXT_OK) {
      TQExtNewBool(ctx, b, &made);
    } else if (TQExtGetString(ctx, argv[i], &length, &text) == TQEXT_OK) {
      TQExtNewString(ctx, length, text, &made);
    } else if (TQExtGetDouble(ctx, argv[i], &d) == TQEXT_OK) {
      if (TQExtGetInt32(ctx, argv[i], &n) == TQEXT_OK && double(n) == d)
        TQExtNewInt32(ctx, n, &made);
      else
        TQExtNewDouble(ctx, d, &made);
    }
    TQExtSetArrayElement(ctx, list, i, made);
  }
  return list;
}

TQExtValue add(TQExtContext ctx, void*, uint32_t argc, TQExtValue* argv) {
  int32_t a = 0, b = 0;
  if (argc < 2 || TQExtGetInt32(ctx, argv[0], &a) != TQEXT_OK || TQExtGetInt32(ctx, argv[1], &b) != TQEXT_OK) return 0;
  return integer(ctx, a + b);
}

// fill(bytes, value): every byte set in place; answers the length.
TQExtValue fill(TQExtContext ctx, void*, uint32_t argc, TQExtValue* argv) {
  int32_t value = 0;
  TQExtByteArray bytes{};
  if (argc < 2 || TQExtGetInt32(ctx, argv[1], &value) != TQEXT_OK) return 0;
  if (TQExtAcquireByteArray(ctx, argv[0], &bytes) != TQEXT_OK) return 0;
  std::memset(bytes.bytes, value & 0xFF, bytes.length);
  TQExtReleaseByteArray(ctx, argv[0]);
  return integer(ctx, int32_t(bytes.length));
}

// invert(bitmap): the colour channels of every pixel inverted.
TQExtValue invert(TQExtContext ctx, void*, uint32_t argc, TQExtValue* argv) {
  TQExtBitmapData b{};
  if (argc < 1 || TQExtAcquireBitmapData(ctx, argv[0], &b) != TQEXT_OK) return 0;
  for (uint32_t y = 0; y < b.height; ++y)
    for (uint32_t x = 0; x < b.width; ++x) {
      uint32_t& p = b.bits32[y * b.lineStride32 + x];
      const uint32_t alpha = p >> 24;
      // Premultiplied: a channel inverts against its alpha.
      const uint32_t r = alpha - ((p >> 16) & 0xFF), g = alpha - ((p >> 8) & 0xFF), bl = alpha - (p & 0xFF);
      p = (alpha << 24) | (r << 16) | (g << 8) | bl;
    }
  TQExtReleaseBitmapData(ctx, argv[0]);
  TQExtValue out = 0;
  TQExtNewBool(ctx, 1, &out);
  return out;
}

// post(code): a status event posted from another thread.
TQExtValue post(TQExtContext ctx, void*, uint32_t argc, TQExtValue* argv) {
  uint32_t length = 0;
  const uint8_t* text = nullptr;
  if (argc < 1 || TQExtGetString(ctx, argv[0], &length, &text) != TQEXT_OK) return 0;
  const std::string code(reinterpret_cast<const char*>(text), length);
  TQExtResult result = TQEXT_OK;
  std::thread([&] {
    result = TQExtDispatchStatusEvent(ctx, reinterpret_cast<const uint8_t*>(code.c_str()),
                                      reinterpret_cast<const uint8_t*>("status"));
  }).join();
  TQExtValue out = 0;
  TQExtNewBool(ctx, result == TQEXT_OK, &out);
  return out;
}

TQExtValue throws(TQExtContext, void*, uint32_t, TQExtValue*) { throw std::runtime_error("a fault in extension code"); }

// A word shaped like an object the call never saw.
TQExtValue foreign(TQExtContext, void*, uint32_t, TQExtValue*) { return TQExtValue(0x7f0000001001); }

TQExtValue leaveByteArray(TQExtContext ctx, void*, uint32_t argc, TQExtValue* argv) {
  TQExtByteArray bytes{};
  if (argc) TQExtAcquireByteArray(ctx, argv[0], &bytes);
  return 0;
}

// mediaBytes(buffer): "<length> <sum of the bytes>" of the buffer's native
// bytes, or null when it is no media buffer.
TQExtValue mediaBytes(TQExtContext ctx, void*, uint32_t argc, TQExtValue* argv) {
  TQExtMediaBuffer m{};
  if (argc < 1 || TQExtAcquireMediaBuffer(ctx, argv[0], &m) != TQEXT_OK) return 0;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < m.length; ++i) sum += m.bytes[i];
  TQExtReleaseMediaBuffer(ctx, argv[0]);
  const std::string text = std::to_string(m.length) + " " + std::to_string(sum);
  TQExtValue v = 0;
  TQExtNewString(ctx, uint32_t(text.size()), reinterpret_cast<const uint8_t*>(text.data()), &v);
  return v;
}

TQExtValue leaveMediaBuffer(TQExtContext ctx, void*, uint32_t argc, TQExtValue* argv) {
  TQExtMediaBuffer m{};
  if (argc) TQExtAcquireMediaBuffer(ctx, argv[0], &m);
  return 0;
}

TQExtValue leaveBitmap(TQExtContext ctx, void*, uint32_t argc, TQExtValue* argv) {
  TQExtBitmapData b{};
  if (argc) TQExtAcquireBitmapData(ctx, argv[0], &b);
  return 0;
}

TQExtValue keep(TQExtContext, void*, uint32_t argc, TQExtValue* argv) {
  gKept = argc ? argv[0] : 0;
  return 0;
}

// The value kept by an earlier call: no longer this call's.
TQExtValue returnKept(TQExtContext ctx, void*, uint32_t, TQExtValue*) {
  int32_t n = 0;
  if (TQExtGetInt32(ctx, gKept, &n) != TQEXT_INVALID_VALUE) return integer(ctx, -1);
  return gKept;
}

// Values asked for from another thread, and on the context a finalizer
// saw (disposed): each refused.
TQExtValue misuse(TQExtContext ctx, void*, uint32_t argc, TQExtValue* argv) {
  TQExtResult fromThread = TQEXT_OK;
  std::thread([&] {
    TQExtValue v = 0;
    fromThread = TQExtNewInt32(ctx, 1, &v);
  }).join();
  TQExtValue v = 0;
  const TQExtResult disposed = gDisposedContext ? TQExtNewInt32(gDisposedContext, 1, &v) : TQEXT_INVALID_CONTEXT;
  const TQExtResult posted = gDisposedContext
                                 ? TQExtDispatchStatusEvent(gDisposedContext, reinterpret_cast<const uint8_t*>("late"),
                                                            reinterpret_cast<const uint8_t*>("status"))
                                 : TQEXT_INVALID_CONTEXT;
  TQExtValue foreignArgument = TQExtValue(0x7f0000002001);
  int32_t n = 0;
  const TQExtResult foreignRead = TQExtGetInt32(ctx, foreignArgument, &n);
  return str(ctx, std::to_string(fromThread) + " " + std::to_string(disposed) + " " + std::to_string(posted) + " " +
                      std::to_string(foreignRead));
}

TQExtValue scriptData(TQExtContext ctx, void*, uint32_t, TQExtValue*) {
  TQExtValue data = 0;
  TQExtGetContextScriptData(ctx, &data);
  return data;
}

const TQExtNamedFunction kFunctions[] = {
    {"echo", nullptr, echo},
    {"remake", nullptr, remake},
    {"add", nullptr, add},
    {"fill", nullptr, fill},
    {"invert", nullptr, invert},
    {"post", nullptr, post},
    {"throws", nullptr, throws},
    {"foreign", nullptr, foreign},
    {"leaveByteArray", nullptr, leaveByteArray},
    {"leaveBitmap", nullptr, leaveBitmap},
    {"mediaBytes", nullptr, mediaBytes},
    {"leaveMediaBuffer", nullptr, leaveMediaBuffer},
    {"keep", nullptr, keep},
    {"returnKept", nullptr, returnKept},
    {"misuse", nullptr, misuse},
    {"scriptData", nullptr, scriptData},
    // A second function of a name already given: the first stays.
    {"echo", nullptr, foreign},
};

void contextInitializer(void*, const char*, TQExtContext, uint32_t* count, const TQExtNamedFunction** functions) {
  *count = uint32_t(sizeof kFunctions / sizeof kFunctions[0]);
  *functions = kFunctions;
}

void contextFinalizer(TQExtContext context) {
  ++gContextsFinalized;
  gDisposedContext = context;
}

void initializer(void** data, TQExtContextInitializer* ci, TQExtContextFinalizer* cf) {
  *data = nullptr;
  *ci = contextInitializer;
  *cf = contextFinalizer;
}

void finalizer(void*) {}

}  // namespace

TQ_EXTENSION_INITIALIZER("TestExtInit", initializer);
TQ_EXTENSION_FINALIZER("TestExtFini", finalizer);
// The same entry points as an application that hides its symbols enters
// them: "<id>_" in front. "TestExtHiddenInit" exists only in that form.
TQ_EXTENSION_INITIALIZER("com.example.present_TestExtHiddenInit", initializer);
TQ_EXTENSION_FINALIZER("com.example.present_TestExtFini", finalizer);
TQ_EXTENSION_INITIALIZER("com.example.dynamic_TestExtInit", initializer);
TQ_EXTENSION_FINALIZER("com.example.dynamic_TestExtFini", finalizer);
