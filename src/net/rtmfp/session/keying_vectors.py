#!/usr/bin/env python3
"""Known-answer values for session keying, computed independently of the C++
code with hashlib, hmac and pow only.

Two static-key ends (fixed private keys, group 2 with generator 2), random
bytes from a counting source (byte k of a fill is seed + position, mod 256,
the position counting over all fills of that end). The initiator always sends
HMACs (length 10) and sequence numbers; the responder keeps the defaults.

Run:  python3 keying_vectors.py > keying_vectors.inc
"""
import hashlib
import hmac

# The 1024-bit MODP prime (generator 2).
P = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
    "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
    "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381"
    "FFFFFFFFFFFFFFFF", 16)

INITIATOR_PRIVATE = bytes(range(0x01, 0x11))
RESPONDER_PRIVATE = bytes(range(0xF0, 0x100))
INITIATOR_SEED = 0x10
RESPONDER_SEED = 0x80


def minimal(n):
    return n.to_bytes((n.bit_length() + 7) // 8, "big")


def vlu(n):
    groups = [n & 0x7F]
    n >>= 7
    while n:
        groups.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(groups))


def option(kind, value):
    body = vlu(kind) + value
    return vlu(len(body)) + body


def counting(seed, start, n):
    return bytes((seed + start + k) & 0xFF for k in range(n))


def h(key, message):
    return hmac.new(key, message, hashlib.sha256).digest()


def derive(secret, near, far):
    a = h(far, near)
    b = h(near, far)
    e = h(secret, a)
    d = h(secret, b)
    return {
        "Encrypt": e, "Decrypt": d,
        "SendHmac": h(secret, e), "RecvHmac": h(secret, d),
        "NearNonce": h(secret, near), "FarNonce": h(secret, far),
    }


def main():
    x = int.from_bytes(INITIATOR_PRIVATE, "big")
    y = int.from_bytes(RESPONDER_PRIVATE, "big")
    pub_i = minimal(pow(2, x, P))
    pub_r = minimal(pow(2, y, P))
    secret = minimal(pow(int.from_bytes(pub_r, "big"), x, P))
    assert secret == minimal(pow(int.from_bytes(pub_i, "big"), y, P))
    cert_i = option(0x1D, vlu(2) + pub_i)
    cert_r = option(0x1D, vlu(2) + pub_r)
    # A static-key certificate draws no random bytes: the component's 64 are
    # each end's first fill.
    comp_i = (option(0x1D, vlu(2)) + option(0x0E, counting(INITIATOR_SEED, 0, 64)) +
              option(0x1A, bytes([0x04, 10])) + option(0x1E, bytes([0x04])))
    comp_r = (option(0x1A, bytes([0x01, 0])) + option(0x1E, bytes([0x01])) +
              option(0x0E, counting(RESPONDER_SEED, 0, 64)))
    values = {
        "InitiatorPrivate": INITIATOR_PRIVATE, "ResponderPrivate": RESPONDER_PRIVATE,
        "InitiatorCertificate": cert_i, "ResponderCertificate": cert_r,
        "InitiatorPeerId": hashlib.sha256(cert_i).digest(),
        "ResponderPeerId": hashlib.sha256(cert_r).digest(),
        "SharedSecret": secret,
        "InitiatorComponent": comp_i, "ResponderComponent": comp_r,
    }
    for side, (near, far) in (("Initiator", (comp_i, comp_r)), ("Responder", (comp_r, comp_i))):
        for name, value in derive(secret, near, far).items():
            values[side + name] = value
    print("// Written by keying_vectors.py; do not edit.")
    print("// clang-format off")
    for name, value in values.items():
        text = ", ".join("0x%02x" % b for b in value)
        print("inline constexpr uint8_t kKat%s[] = {%s};" % (name, text))
    print("inline constexpr uint8_t kKatInitiatorSeed = 0x%02x;" % INITIATOR_SEED)
    print("inline constexpr uint8_t kKatResponderSeed = 0x%02x;" % RESPONDER_SEED)


if __name__ == "__main__":
    main()
