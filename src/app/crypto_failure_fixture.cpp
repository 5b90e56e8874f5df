// A library the tests preload into tq-app so that the system's cipher,
// digest and random calls fail the way a broken or refused system library
// would, each only for one request size the test movie asks for (so the
// program's start-up and every other caller run as usual):
//   EVP_CipherUpdate of 48 bytes fails after scribbling on its output;
//   EVP_Digest of a 7-byte message fails after scribbling on its output;
//   getrandom of 33 bytes fails with EIO.
// Everything else goes on to the real call.
#include <dlfcn.h>
#include <sys/random.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

extern "C" {

struct evp_cipher_ctx_st;
struct evp_md_st;
struct engine_st;

int EVP_CipherUpdate(evp_cipher_ctx_st* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
  using Real = int (*)(evp_cipher_ctx_st*, unsigned char*, int*, const unsigned char*, int);
  if (inl == 48) {
    if (out) std::memset(out, 0xA5, 48);
    if (outl) *outl = 48;
    return 0;
  }
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "EVP_CipherUpdate"));
  return real ? real(ctx, out, outl, in, inl) : 0;
}

int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size, const evp_md_st* type,
               engine_st* impl) {
  using Real = int (*)(const void*, size_t, unsigned char*, unsigned int*, const evp_md_st*, engine_st*);
  if (count == 7) {
    if (md) std::memset(md, 0xA5, 16);
    return 0;
  }
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "EVP_Digest"));
  return real ? real(data, count, md, size, type, impl) : 0;
}

ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  using Real = ssize_t (*)(void*, size_t, unsigned int);
  if (length == 33) {
    errno = EIO;
    return -1;
  }
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getrandom"));
  return real ? real(buffer, length, flags) : -1;
}

}  // extern "C"
