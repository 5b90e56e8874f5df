/* The C interface native extension code calls back into the runtime
 * through. An extension is linked into the application: it enters its
 * initializer and finalizer in the link-time table
 * (player/core/extensions/extension_symbols.h) and is handed contexts and
 * values as numbers (extension_abi.h).
 *
 * Rules every function keeps:
 * - Values are read and made only on the player's thread, inside a call
 *   of the same context (its function, or its context initializer or
 *   finalizer). A context number from another thread, another player, a
 *   disposed context or a value native code was not given nor made in the
 *   current outermost call is refused (TQEXT_INVALID_CONTEXT or
 *   TQEXT_INVALID_VALUE), never trusted.
 * - Every value native code makes, and every argument it is given, stays
 *   usable until the outermost call on the context returns; a function may
 *   return any of them, or null, undefined, a Boolean or an int.
 * - Texts handed out are UTF-8 buffers of the runtime's that live until
 *   the outermost call returns.
 * - A byte array's or bitmap's memory is reachable only between its
 *   acquire and release; whatever is still acquired when the call
 *   returns is released, and the call fails in script (error 3503).
 * - TQExtDispatchStatusEvent alone may be called from any thread at any
 *   time: the event reaches the context's "status" listeners on the
 *   player's thread, on the next pass of its message queue.
 */
#ifndef TQ_API_EXTENSION_NATIVE_EXTENSION_API_H
#define TQ_API_EXTENSION_NATIVE_EXTENSION_API_H

#include <stdint.h>

#include "player/core/extensions/extension_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TQExtResult {
  TQEXT_OK = 0,
  TQEXT_TYPE_MISMATCH = 1,     /* the value is not of the kind asked for */
  TQEXT_INVALID_ARGUMENT = 2,  /* a null out-address, a bad length or name */
  TQEXT_INVALID_CONTEXT = 3,   /* not a context in a call on this thread */
  TQEXT_INVALID_VALUE = 4,     /* a value this call was not given nor made */
  TQEXT_ILLEGAL_STATE = 5,     /* acquired twice, released unacquired, a bitmap without pixels */
  TQEXT_OUT_OF_MEMORY = 6,
  TQEXT_SCRIPT_ERROR = 7       /* a property access raised a script error */
} TQExtResult;

/* Plain values. */
TQExtResult TQExtGetInt32(TQExtContext context, TQExtValue value, int32_t* out);
TQExtResult TQExtGetUint32(TQExtContext context, TQExtValue value, uint32_t* out);
TQExtResult TQExtGetDouble(TQExtContext context, TQExtValue value, double* out);
TQExtResult TQExtGetBool(TQExtContext context, TQExtValue value, uint32_t* out);
/* length in bytes, without the terminating NUL the buffer also has. */
TQExtResult TQExtGetString(TQExtContext context, TQExtValue value, uint32_t* length, const uint8_t** utf8);
TQExtResult TQExtNewInt32(TQExtContext context, int32_t number, TQExtValue* out);
TQExtResult TQExtNewUint32(TQExtContext context, uint32_t number, TQExtValue* out);
TQExtResult TQExtNewDouble(TQExtContext context, double number, TQExtValue* out);
TQExtResult TQExtNewBool(TQExtContext context, uint32_t flag, TQExtValue* out);
/* The bytes must be valid UTF-8. */
TQExtResult TQExtNewString(TQExtContext context, uint32_t length, const uint8_t* utf8, TQExtValue* out);

/* Objects and arrays. */
TQExtResult TQExtNewObject(TQExtContext context, TQExtValue* out);
TQExtResult TQExtGetProperty(TQExtContext context, TQExtValue object, const uint8_t* name, TQExtValue* out);
TQExtResult TQExtSetProperty(TQExtContext context, TQExtValue object, const uint8_t* name, TQExtValue value);
TQExtResult TQExtNewArray(TQExtContext context, uint32_t length, TQExtValue* out);
TQExtResult TQExtGetArrayLength(TQExtContext context, TQExtValue array, uint32_t* out);
TQExtResult TQExtGetArrayElement(TQExtContext context, TQExtValue array, uint32_t index, TQExtValue* out);
TQExtResult TQExtSetArrayElement(TQExtContext context, TQExtValue array, uint32_t index, TQExtValue value);

/* Byte arrays: the bytes in place, length fixed while acquired. */
typedef struct TQExtByteArray {
  uint32_t length;
  uint8_t* bytes;
} TQExtByteArray;
TQExtResult TQExtAcquireByteArray(TQExtContext context, TQExtValue byteArray, TQExtByteArray* out);
TQExtResult TQExtReleaseByteArray(TQExtContext context, TQExtValue byteArray);

/* Bitmap data: rows of 32-bit premultiplied ARGB words; the whole bitmap
 * counts as changed when it is released. */
typedef struct TQExtBitmapData {
  uint32_t width;
  uint32_t height;
  uint32_t hasAlpha;
  uint32_t isPremultiplied;
  uint32_t lineStride32; /* words from one row to the next */
  uint32_t* bits32;
} TQExtBitmapData;
TQExtResult TQExtAcquireBitmapData(TQExtContext context, TQExtValue bitmapData, TQExtBitmapData* out);
TQExtResult TQExtReleaseBitmapData(TQExtContext context, TQExtValue bitmapData);

/* A media buffer's native bytes (those of the embedded character it was
 * made from; none for one made from a byte array or bitmap data), read-only:
 * other buffers of the same resource share them. Released like the others. */
typedef struct TQExtMediaBuffer {
  const uint8_t* bytes;
  uint32_t length;
} TQExtMediaBuffer;
TQExtResult TQExtAcquireMediaBuffer(TQExtContext context, TQExtValue mediaBuffer, TQExtMediaBuffer* out);
TQExtResult TQExtReleaseMediaBuffer(TQExtContext context, TQExtValue mediaBuffer);

/* The context's data: its script value (ExtensionContext.scriptData) and
 * one pointer of the extension's own. */
TQExtResult TQExtGetContextScriptData(TQExtContext context, TQExtValue* out);
TQExtResult TQExtSetContextScriptData(TQExtContext context, TQExtValue value);
TQExtResult TQExtGetContextNativeData(TQExtContext context, void** out);
TQExtResult TQExtSetContextNativeData(TQExtContext context, void* data);

/* Any thread: a StatusEvent "status" with the code and level (UTF-8). */
TQExtResult TQExtDispatchStatusEvent(TQExtContext context, const uint8_t* code, const uint8_t* level);

#ifdef __cplusplus
}
#endif

#endif
