// The process's one cipher helper, published as a service pointer while it
// lives. It transforms no blocks: no cipher is part of the framework.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/ICipherHelper.h"
#include "Core/interfaces/IQvService.h"

namespace qv {

class CipherHelper final : public QvObject<CipherHelper, Module::Core, ICipherHelper, IQvService> {
 public:
  static constexpr ComponentDescription kDescription{kClsCipherHelper};

  CipherHelper();
  ~CipherHelper();

  ErrorCode XorBuffers(const void* a, const void* b, void* out, std::int32_t n) override;
  ErrorCode BlockEncrypt(const void* source, void* destination, std::int32_t size, std::uint32_t mode,
                         IQvObject* cipher) override;
  ErrorCode BlockDecrypt(const void* source, void* destination, std::int32_t size, std::uint32_t mode,
                         IQvObject* cipher) override;

  ErrorCode Start(std::int32_t) override { return err::kOk; }
  ErrorCode Stop(std::int32_t) override { return err::kOk; }
};

}  // namespace qv
