#include "net/rtmfp/session/certificate.h"

#include <cstring>

#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {

namespace {

int groupIndex(int32_t group) {
  switch (group) {
    case 2: return 0;
    case 5: return 1;
    case 14: return 2;
    default: return -1;
  }
}

constexpr uint32_t kGroupFlag[3] = {Certificate::kGroup2, Certificate::kGroup5, Certificate::kGroup14};

bool setText(ByteBuffer& buffer, const void* bytes, uint32_t n) {
  static const uint8_t zero = 0;
  return buffer.setLength(0) && (n == 0 || buffer.appendBytes(bytes, n)) && buffer.appendBytes(&zero, 1);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Walks every option of a list, skipping markers (empty options); false when
// the list is malformed.
template <typename Visit>
bool forEachOption(const uint8_t* start, const uint8_t* end, Visit visit) {
  const uint8_t* position = start;
  while (position < end) {
    OptionListReader reader(position, end);
    OptionView option;
    for (;;) {
      const OptionListReader::Step step = reader.next(option);
      if (step == OptionListReader::kMalformed) return false;
      if (step == OptionListReader::kEnd) return true;
      if (step == OptionListReader::kMarker) break;
      if (!visit(option)) return false;
    }
    position = reader.position();
  }
  return true;
}

}  // namespace

int32_t groupPrivateKeyBytes(int32_t group) {
  switch (group) {
    case 2: return 16;
    case 5: return 32;
    case 14: return 48;
    default: return 0;
  }
}

bool isKnownGroup(int32_t group) { return groupIndex(group) >= 0; }

bool Certificate::parse(const void* bytes, uint32_t n) {
  if (!bytes && n > 0) return false;
  if (!bytes_.setLength(0) || (n > 0 && !bytes_.appendBytes(bytes, n))) return false;
  flags_ = 0;
  hasHostname_ = false;
  std::memset(staticOffset_, 0, sizeof staticOffset_);
  std::memset(staticLength_, 0, sizeof staticLength_);
  const uint8_t* start = bytes_.data();
  const uint8_t* end = start + bytes_.length();
  OptionListReader reader(start, end);
  OptionView option;
  signedLength_ = n;
  for (bool more = true; more;) {
    switch (reader.next(option)) {
      case OptionListReader::kMalformed:
        return false;
      case OptionListReader::kEnd:
        more = false;
        break;
      case OptionListReader::kMarker:
        // The marker's single length byte is not signed.
        signedLength_ = uint32_t(reader.position() - start) - 1;
        more = false;
        break;
      case OptionListReader::kOption: {
        const uint8_t* valueEnd = option.value + option.length;
        if (option.type == 0x00) {
          if (!setText(hostname_, option.value, option.length)) return false;
          hasHostname_ = true;
        } else if (option.type == 0x0a) {
          flags_ |= kAcceptsAncillary;
        } else if (option.type == 0x15 || option.type == 0x1d) {
          uint64_t group = 0;
          const int g = decodeVlu64(option.value, &group, valueEnd);
          if (g == 0) break;  // no group: the option says nothing
          if (option.type == 0x1d) flags_ |= kHasStaticKey;
          const int index = group <= 14 ? groupIndex(int32_t(group)) : -1;
          if (index < 0) break;
          flags_ |= kGroupFlag[index];
          if (option.type == 0x1d) {
            staticOffset_[index] = uint32_t(option.value + g - start);
            staticLength_[index] = option.length - uint32_t(g);
          }
        }
        break;
      }
    }
  }
  return sha256(start, signedLength_, peerId_);
}

bool Certificate::supportsGroup(int32_t group) const {
  const int index = groupIndex(group);
  if (index < 0) return false;
  if (flags_ & kHasStaticKey) return staticLength_[index] > 0;
  return (flags_ & kGroupFlag[index]) != 0;
}

const uint8_t* Certificate::staticKey(int32_t group, uint32_t* length) const {
  const int index = groupIndex(group);
  if (index < 0 || staticLength_[index] == 0) {
    if (length) *length = 0;
    return nullptr;
  }
  if (length) *length = staticLength_[index];
  return bytes_.data() + staticOffset_[index];
}

void EndpointDiscriminator::clear() {
  peerId_.setLength(0);
  hostname_.setLength(0);
  ancillary_.setLength(0);
  hex_.setLength(0);
  hasPeerId_ = hasHostname_ = hasAncillary_ = false;
}

bool EndpointDiscriminator::setPeerIdHex(const char* text) {
  if (!text) return false;
  const size_t n = std::strlen(text);
  if (n % 2 != 0) return false;
  ByteBuffer bytes;
  for (size_t i = 0; i < n; i += 2) {
    const int hi = hexValue(text[i]);
    const int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    const uint8_t b = uint8_t(hi << 4 | lo);
    if (!bytes.appendBytes(&b, 1)) return false;
  }
  return setPeerId(bytes.data(), bytes.length());
}

bool EndpointDiscriminator::setPeerId(const void* bytes, uint32_t n) {
  if (!bytes && n > 0) return false;
  hex_.setLength(0);
  if (!peerId_.setLength(0) || (n > 0 && !peerId_.appendBytes(bytes, n))) return false;
  hasPeerId_ = true;
  return true;
}

bool EndpointDiscriminator::setAncillaryData(const void* bytes, uint32_t n) {
  if (!bytes && n > 0) return false;
  if (!ancillary_.setLength(0) || (n > 0 && !ancillary_.appendBytes(bytes, n))) return false;
  hasAncillary_ = true;
  return true;
}

bool EndpointDiscriminator::setRequiredHostname(const char* text) {
  if (!text) return false;
  if (!setText(hostname_, text, uint32_t(std::strlen(text)))) return false;
  hasHostname_ = true;
  return true;
}

bool EndpointDiscriminator::fromCertificate(const Certificate& certificate) {
  clear();
  if (!setPeerId(certificate.peerId(), kSha256Size)) return false;
  if ((certificate.flags() & Certificate::kAcceptsAncillary) && !setAncillaryData(nullptr, 0)) return false;
  if (certificate.hostname() && !setRequiredHostname(certificate.hostname())) return false;
  return true;
}

bool EndpointDiscriminator::parse(const void* bytes, uint32_t n) {
  clear();
  if (!bytes) return n == 0;
  const auto* start = static_cast<const uint8_t*>(bytes);
  return forEachOption(start, start + n, [this](const OptionView& option) {
    if (option.type == 0x0f) return setPeerId(option.value, option.length);
    if (option.type == 0x00) {
      if (!setText(hostname_, option.value, option.length)) return false;
      hasHostname_ = true;
      return true;
    }
    if (option.type == 0x0a) return setAncillaryData(option.value, option.length);
    return true;
  });
}

bool EndpointDiscriminator::encode(ByteBuffer* out) const {
  if (!out) return false;
  const uint32_t old = out->length();
  bool ok = true;
  if (hasPeerId_) ok = appendOption(0x0f, peerId_.data(), peerId_.length(), out);
  if (ok && hasHostname_)
    ok = appendOption(0x00, hostname_.data(), hostname_.length() - 1, out);
  if (ok && hasAncillary_) ok = appendOption(0x0a, ancillary_.data(), ancillary_.length(), out);
  if (!ok) out->setLength(old);
  return ok;
}

const char* EndpointDiscriminator::peerIdHex() {
  if (!hasPeerId_) return nullptr;
  if (hex_.length() == 0) {
    static const char kDigits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < peerId_.length(); ++i) {
      const char pair[2] = {kDigits[peerId_.data()[i] >> 4], kDigits[peerId_.data()[i] & 15]};
      if (!hex_.appendBytes(pair, 2)) return nullptr;
    }
    static const uint8_t zero = 0;
    if (!hex_.appendBytes(&zero, 1)) return nullptr;
  }
  return reinterpret_cast<const char*>(hex_.data());
}

bool endpointMatches(const void* discriminator, uint32_t n, const Certificate& certificate) {
  EndpointDiscriminator wanted;
  if (!wanted.parse(discriminator, n)) return false;
  if (wanted.hasPeerId())
    return wanted.peerId().length() == kSha256Size &&
           std::memcmp(wanted.peerId().data(), certificate.peerId(), kSha256Size) == 0;
  if (wanted.hasRequiredHostname()) {
    const char* own = certificate.hostname();
    if (!own || std::strcmp(own, wanted.requiredHostname()) != 0) return false;
  }
  if (wanted.hasAncillaryData()) return (certificate.flags() & Certificate::kAcceptsAncillary) != 0;
  return wanted.hasRequiredHostname();
}

}  // namespace tq::rtmfp
