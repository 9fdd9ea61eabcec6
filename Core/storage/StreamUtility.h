// The process-wide stream copy service. It is a static object of the core
// module; constructing it publishes it in the service pointers.
#pragma once

#include "Core/base/IQvServer.h"
#include "Core/storage/IStreamUtility.h"

namespace qv {

// The copy itself, for code of this module that runs before the service exists.
ErrorCode CopyStream(IWriteStream* dst, IReadStream* src, std::int32_t count);

class StreamUtility : public QvObject<StreamUtility, Module::Core, IStreamUtility> {
 public:
  static constexpr ComponentDescription kDescription{kClsStreamUtility};
  StreamUtility();
  ~StreamUtility();
  ErrorCode Copy(IWriteStream* dst, IReadStream* src, std::int32_t count) override;
};

}  // namespace qv
