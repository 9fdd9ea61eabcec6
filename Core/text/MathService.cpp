#include "Core/text/MathService.h"
#include "Core/base/QvObject.h"

#include <cmath>

#include "Core/interfaces/ITimeService.h"
#include "Core/interfaces/ServicePointers.h"
#include "Core/platform/PlatformLayer.h"
#include "Core/text/FloatConverter.h"

namespace qv {

namespace {

// A thread without a record (before the thread table exists or after it
// is gone) keeps its seed here, starting at 0 like the main thread's.
thread_local std::uint32_t t_fallbackSeed = 0;

std::uint32_t& ThreadSeed() {
  ThreadRecord* record = PlatformLayer::CurrentThreadRecord();
  return record ? record->randomSeed : t_fallbackSeed;
}

// Appends to a bounded buffer, always leaving room for the terminator.
class RealWriter {
 public:
  RealWriter(char16_t* buf, std::int32_t chars) : buf_(buf), chars_(chars) {}
  void Put(char16_t c) {
    if (full_) return;
    if (used_ + 1 >= chars_) {
      full_ = true;
      return;
    }
    buf_[used_++] = c;
  }
  void PutNumber(std::int32_t value) {
    char16_t digits[12];
    std::int32_t n = 0;
    std::int64_t v = value;
    if (v < 0) {
      Put(u'-');
      v = -v;
    }
    do {
      digits[n++] = static_cast<char16_t>(u'0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) Put(digits[--n]);
  }
  ErrorCode Finish() {
    buf_[used_] = 0;
    return full_ ? err::kBufferTooSmall : err::kOk;
  }

 private:
  char16_t* buf_;
  std::int32_t chars_;
  std::int32_t used_ = 0;
  bool full_ = false;
};


// The static instance, published in the service pointers while it lives.
MathService g_mathService;

}  // namespace

MathService& TheMathService() { return g_mathService; }

void CreateMathService(IComponentInfo** out) {
  g_mathService.AddRef();
  *out = g_mathService.Descriptor();
}

MathService::MathService() { Services().math = this; }

MathService::~MathService() {
  if (Services().math == this) Services().math = nullptr;
}

void MathService::BindConverter(IFloatConverter* converter) {
  if (converter) converter->AddRef();
  if (converter_) converter_->Release();
  converter_ = converter;
}

ErrorCode MathService::Start(std::int32_t phase) {
  if (phase == 1) {
    // Without a converter the number texts and splits stay unavailable; the
    // failure is not reported.
    QvPtr<IComponentInfo> info;
    CreateFloatConverter(info.Out());
    QvPtr<IFloatConverter> converter = QueryAs<IFloatConverter>(info.Get());
    BindConverter(converter.Get());
  }
  return err::kOk;
}

ErrorCode MathService::Stop(std::int32_t phase) {
  if (phase == 1) BindConverter(nullptr);
  return err::kOk;
}

std::int32_t MathService::Random(std::int32_t range) {
  std::uint32_t& seed = ThreadSeed();
  seed = seed * 214013u + 2531011u;
  const std::int64_t r = (seed >> 16) & 0x7FFF;
  // 64 bits: range x r overflows 32 bits for ranges above 65537.
  const std::int32_t result = static_cast<std::int32_t>(static_cast<std::int64_t>(range) * r / 32767);
  RecordError(err::kOk);
  return result;
}

ErrorCode MathService::Seed(std::int32_t value) {
  std::uint32_t seed = static_cast<std::uint32_t>(value);
  if (value == -1) {
    ITimeService* time = Services().time;
    const std::uint64_t ticks = static_cast<std::uint64_t>(time ? time->GetTicks() : PlatformLayer::TickMicroseconds());
    const std::uint64_t now = static_cast<std::uint64_t>(time ? time->GetTime(timezone::kUtc) : PlatformLayer::SystemTime());
    const std::uint64_t x = ticks ^ now;
    seed = static_cast<std::uint32_t>(x) ^ static_cast<std::uint32_t>(x >> 32);
  }
  ThreadSeed() = seed;
  return RecordError(err::kOk);
}

double MathService::Modf(double value, double* intPart) {
  if (!intPart) {
    RecordError(err::kInvalidArg);
    return 0.0;
  }
  if (!converter_) {
    RecordError(err::kNotAttached);
    return 0.0;
  }
  return converter_->Modf(value, intPart);
}

double MathService::Frexp(double value, std::int32_t* exponent) {
  if (!exponent) {
    RecordError(err::kInvalidArg);
    return 0.0;
  }
  if (!converter_) {
    RecordError(err::kNotAttached);
    return 0.0;
  }
  return converter_->Frexp(value, exponent);
}

// The library's square root: exact to the last bit, NaN for negative values.
double MathService::Sqrt(double value) { return std::sqrt(value); }

ErrorCode MathService::FormatReal(char16_t* buf, std::int32_t chars, double value, std::uint32_t mode) {
  if (!buf || chars <= 0) return RecordError(err::kInvalidArg);
  buf[0] = 0;
  if (!converter_) return RecordError(err::kNotAttached);
  return RecordError(FormatRealWith(*converter_, buf, chars, value, mode));
}

ErrorCode FormatRealWith(IFloatConverter& converter, char16_t* buf, std::int32_t chars, double value,
                         std::uint32_t mode) {
  if (!buf || chars <= 0) return err::kInvalidArg;
  RealWriter out(buf, chars);
  if (std::isnan(value) || std::isinf(value)) {
    for (const char16_t* s = std::isnan(value) ? u"nan" : value < 0 ? u"-inf" : u"inf"; *s; ++s) out.Put(*s);
    return out.Finish();
  }

  std::int32_t precision = static_cast<std::int32_t>(mode & realmode::kPrecisionMask);
  if (precision == 0) precision = 15;
  char16_t digits[256];
  std::int32_t negative = 0;
  std::int32_t e = 0;
  converter.ToDigits(digits, precision, &value, &negative, &e);
  std::int32_t count = 0;
  while (digits[count]) ++count;
  while (count > 0 && digits[count - 1] == u'0') --count;
  if (count == 0) digits[count++] = u'0';

  const bool pad = (mode & realmode::kPadZeros) != 0;
  bool exponentForm = (mode & realmode::kExponent) != 0;
  if (!exponentForm && !(mode & realmode::kFixed)) exponentForm = e >= 11 || e <= -11;

  std::int32_t next = 0;  // next unused digit
  // Up to `precision` fraction digits: what the digits hold, then zeros when padding.
  auto fraction = [&] {
    for (std::int32_t i = 0; i < precision; ++i) {
      if (next < count) {
        out.Put(digits[next++]);
      } else if (pad) {
        out.Put(u'0');
      } else {
        break;
      }
    }
  };

  if (negative) out.Put(u'-');
  if (exponentForm) {
    out.Put(u'0');
    out.Put(u'.');
    fraction();
    out.Put((mode & realmode::kCapitalE) ? u'E' : u'e');
    out.PutNumber(e + 1);
  } else if (e >= 0) {
    for (std::int32_t i = 0; i <= e; ++i) out.Put(next < count ? digits[next++] : u'0');
    if (next < count || pad) {
      out.Put(u'.');
      fraction();
    }
  } else {
    // Every leading zero is written: capping them at the precision would
    // shift the digits and print a value 10^k too large.
    out.Put(u'0');
    out.Put(u'.');
    for (std::int32_t i = 0; i < -(e + 1); ++i) out.Put(u'0');
    fraction();
  }
  return out.Finish();
}

ErrorCode MathService::CheckPointers(const void* a, const void* b) {
  return (a && b) ? err::kOk : err::kInvalidArg;
}

}  // namespace qv
