# The peer of the extension call benchmark: CPython's ctypes calling the
# same C work as the test extension (extension_peer.c, built by the
# benchmark into the shared library given as the first argument). The
# second argument is "add" (1,000,000 calls), "fill" (2,000 fills of 1 MB)
# or "idle" (the library loaded, no call): the benchmark times processes.
import ctypes
import sys

lib = ctypes.CDLL(sys.argv[1])
lib.tq_peer_add.argtypes = [ctypes.c_int32, ctypes.c_int32]
lib.tq_peer_add.restype = ctypes.c_int32
lib.tq_peer_fill.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int32]
lib.tq_peer_fill.restype = None
buffer = ctypes.create_string_buffer(1 << 20)
# One fill in every mode, as the test extension's runs do one before their
# count: only the counted fills differ between the runs.
lib.tq_peer_fill(buffer, 1 << 20, 0)
mode = sys.argv[2]
if mode == "add":
    for i in range(1000000):
        lib.tq_peer_add(i, 1)
elif mode == "fill":
    for i in range(2000):
        lib.tq_peer_fill(buffer, 1 << 20, i)
