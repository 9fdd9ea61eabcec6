/*
 * XORs byte buffers and checks the arguments of block operations. One static object serves every
 * CreateCipherHelper call and puts itself in the service pointers in its constructor. BlockEncrypt
 * and BlockDecrypt share one check that ends in an error on every path, so the destination is
 * never written.
 */
#include "Core/base/CipherHelper.h"

#include <cstdint>
#include <cstring>

#include "Core/interfaces/ServicePointers.h"

namespace qv {

namespace {

// The static instance, published in the service pointers while it lives.
CipherHelper g_cipherHelper;

ErrorCode CheckBlockArguments(const void* source, void* destination, std::uint32_t mode, IQvObject* cipher) {
  if (!source || !destination || !cipher) return RecordError(err::kInvalidArg);
  const std::uint32_t kind = mode & 0xff;
  // The low byte of mode must be 0 to 5, and kinds 0, 1 and 5 also refuse the top bit: 0x80000001
  // is an invalid argument, while 0x80000002 gets as far as kNotSupported.
  if (kind > 5) return RecordError(err::kInvalidArg);
  if ((kind == 0 || kind == 1 || kind == 5) && (mode & 0x80000000u)) return RecordError(err::kInvalidArg);
  // No cipher is built in, so no block is transformed; saying so is better
  // than reporting success over untouched data.
  return RecordError(err::kNotSupported);
}

}  // namespace

void CreateCipherHelper(IComponentInfo** out) {
  g_cipherHelper.AddRef();
  *out = g_cipherHelper.Descriptor();
}

CipherHelper::CipherHelper() { Services().cipher = this; }

CipherHelper::~CipherHelper() {
  if (Services().cipher == this) Services().cipher = nullptr;
}

ErrorCode CipherHelper::XorBuffers(const void* a, const void* b, void* out, std::int32_t n) {
  if (n < 0) return RecordError(err::kInvalidArg);
  // A zero length succeeds before the pointers are looked at, so they may be null then.
  if (n == 0) return RecordError(err::kOk);
  if (!a || !b || !out) return RecordError(err::kInvalidArg);
  const auto* x = static_cast<const std::uint8_t*>(a);
  const auto* y = static_cast<const std::uint8_t*>(b);
  auto* z = static_cast<std::uint8_t*>(out);
  std::int32_t i = 0;
  const auto rem = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p) & 3; };
  // Equal remainders let one run of at most three single bytes align all three pointers; with n
  // above 64 that run needs no check against n.
  if (n > 64 && rem(a) == rem(b) && rem(a) == rem(out)) {
    // Bytes up to the first word boundary, then whole words.
    for (; rem(z + i) != 0; ++i) z[i] = static_cast<std::uint8_t>(x[i] ^ y[i]);
    for (; i + 4 <= n; i += 4) {
      std::uint32_t u, v;
      std::memcpy(&u, x + i, 4);
      std::memcpy(&v, y + i, 4);
      u ^= v;
      std::memcpy(z + i, &u, 4);
    }
  }
  for (; i < n; ++i) z[i] = static_cast<std::uint8_t>(x[i] ^ y[i]);
  return RecordError(err::kOk);
}

ErrorCode CipherHelper::BlockEncrypt(const void* source, void* destination, std::int32_t, std::uint32_t mode,
                                     IQvObject* cipher) {
  return CheckBlockArguments(source, destination, mode, cipher);
}

ErrorCode CipherHelper::BlockDecrypt(const void* source, void* destination, std::int32_t, std::uint32_t mode,
                                     IQvObject* cipher) {
  return CheckBlockArguments(source, destination, mode, cipher);
}

}  // namespace qv
