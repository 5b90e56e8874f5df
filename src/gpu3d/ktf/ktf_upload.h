// A compressed texture container into a device texture: the decode target
// follows the encoding the texture stores (DXT blocks for DXT1 or DXT5,
// decoded pixels for a texture kept decoded), the decoded image must match
// the texture (size, pixel type for its base format, a cube container for
// a cube texture and only there), and every level present is uploaded, of
// every face for a cube. The answer is the upload state the texture
// natives turn into their errors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu3d/device/device3d.h"

namespace tq {
class PlayerTelemetryOutlet;
}  // namespace tq

namespace tq::ktf {

enum KtfUploadState : int32_t {
  kKtfUploaded = 1,
  kKtfDecodeFailed = 2,   // 3677
  kKtfFormatMismatch = 3, // 3675
  kKtfSizeMismatch = 4,   // 3679
  kKtfTooManyLevels = 5,  // 3674
  kKtfNotSquare = 6,      // 3678 (cube textures)
};

// `telemetry` (may be null): the player's, which times the decode as a
// "KTF Decoder" span while it records.
int32_t uploadCompressedTexture(gpu3d::TextureResource3D& texture, const uint8_t* bytes, size_t size,
                                int containerVersion, int movieVersion, bool strictMipLevelCheck,
                                PlayerTelemetryOutlet* telemetry = nullptr);

}  // namespace tq::ktf
