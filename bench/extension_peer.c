/* The C functions CPython's ctypes calls in extension_ctypes_peer.py: the
 * same work as the test extension's "add" and "fill". */
#include <stdint.h>
#include <string.h>

int32_t tq_peer_add(int32_t a, int32_t b) { return a + b; }
void tq_peer_fill(uint8_t* bytes, uint32_t length, int32_t value) { memset(bytes, value & 0xFF, length); }
