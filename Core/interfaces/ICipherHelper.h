// The cipher helper: an XOR of two buffers and two block-cipher entry points
// that check their arguments. Reached through Services().cipher.
#pragma once

#include "Core/interfaces/IQvObject.h"

namespace qv {

constexpr ClassId kClsCipherHelper = 0x4cbfdfec69a56a11ULL;
constexpr ClassId kIidCipherHelper = kClsCipherHelper;

struct ICipherHelper : IQvObject {
  static constexpr ClassId kIid = kIidCipherHelper;
  // out[i] = a[i] ^ b[i] for n bytes; the buffers may be the same.
  virtual ErrorCode XorBuffers(const void* a, const void* b, void* out, std::int32_t n) = 0;
  // mode: low byte 0 to 5; for modes 0, 1 and 5 bit 31 must be clear.
  virtual ErrorCode BlockEncrypt(const void* source, void* destination, std::int32_t size, std::uint32_t mode,
                                 IQvObject* cipher) = 0;
  virtual ErrorCode BlockDecrypt(const void* source, void* destination, std::int32_t size, std::uint32_t mode,
                                 IQvObject* cipher) = 0;
};

void CreateCipherHelper(IComponentInfo** out);

}  // namespace qv
