// The process-wide stream copy service: a static object of the core module,
// published as Services().streams when constructed.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IQvServer.h"
#include "Core/interfaces/IQvService.h"
#include "Core/interfaces/IStreamUtility.h"

namespace qv {

// The copy itself, for code of this module that runs before the service exists.
ErrorCode CopyStream(IWriteStream* dst, IReadStream* src, std::int32_t count);

class StreamUtility : public QvObject<StreamUtility, Module::Core, IStreamUtility, IQvService> {
 public:
  static constexpr ComponentDescription kDescription{kClsStreamUtility};
  StreamUtility();
  ~StreamUtility();

  // Nothing to start or stop in either phase.
  ErrorCode Start(std::int32_t) override { return err::kOk; }
  ErrorCode Stop(std::int32_t) override { return err::kOk; }
  ErrorCode Copy(IWriteStream* dst, IReadStream* src, std::int32_t count) override;
};

// The class's create function: hands out the static object with one more reference.
void CreateStreamUtility(IComponentInfo** out);
StreamUtility& TheStreamUtility();

}  // namespace qv
