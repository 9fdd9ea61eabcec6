// The per-thread error ring, error texts, message boxes, debug messages and trace.
#include <algorithm>

#include "Core/base/ErrorTable.h"
#include "Core/interfaces/IConsoleWindow.h"
#include "Core/kernel/ErrorState.h"
#include "Core/kernel/KernelFormat.h"
#include "Core/kernel/QvKernel.h"
#include "Core/platform/BoundedCopy.h"
#include "Core/platform/PlatformLayer.h"

namespace qv {

namespace {

// Index of the entry after the four ring entries 0 to 3. The ring index is masked with 3, so it
// cannot reach this entry.
constexpr std::int32_t kScratch = 4;
constexpr std::int32_t kErrorTextChars = 512;
constexpr std::int32_t kMessageChars = 2048;
// Larger than kMessageChars by 1014 units, which leaves room for the file, line and date placed
// around a full-length message.
constexpr std::int32_t kLineChars = 3062;
constexpr std::int32_t kKeyChars = 40;
constexpr const char16_t* kDebugCaption = u"Quarvel debug message";

// A language text of the error family, else the built-in one.
const char16_t* ErrorText(const char16_t* key) {
  const char16_t* text = KernelLookupText(key);
  return text ? text : BuiltinErrorText(key);
}

// The language key of a code's texts: "Error_", the code in eight lower-case
// hex digits, then `suffix` (at most a few characters).
void ErrorKey(char16_t (&key)[kKeyChars], std::uint32_t code, const char16_t* suffix) {
  // Code 0x12 with suffix "s" gives "Error_00000012s". The first digit comes from the top four
  // bits (shift 28), the last from the lowest four (shift 0).
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  BoundedCopy(key, kKeyChars, u"Error_");
  for (int i = 0; i < 8; ++i) key[6 + i] = kDigits[(code >> (28 - 4 * i)) & 15];
  // The digits fill indexes 6 to 13 and overwrite the end of the prefix, so this copy also has to
  // terminate the key.
  BoundedCopy(key + 14, kKeyChars - 14, suffix);
}

}  // namespace

// --- the error ring -----------------------------------------------------------

ErrorCode QvKernel::SetErrorF(ErrorCode code, ...) {
  // Returns the code as passed, sign included, whereas SetErrorV returns its positive form.
  va_list args;
  va_start(args, code);
  SetErrorV(code, args);
  va_end(args);
  return code;
}

// Clears the current entry in place and does not advance the ring, so the older errors keep their
// depths. While recording is suspended the scratch entry is cleared instead, and the ring still
// shows the error from before the suspension.
void QvKernel::RecordSuccess() {
  ErrorRing* ring = CurrentErrorRing();
  if (!ring) return;
  const std::int32_t target = ring->suspendCount > 0 ? kScratch : ring->ringIndex;
  ring->codes[target] = 0;
  ring->texts[target][0] = 0;
}

// The sign of the code selects the form. A positive code is stored alone and its text is made
// later by GetError; a negative one has its text formatted now, while the arguments are still
// there. kCustomText is formatted at once with either sign.
ErrorCode QvKernel::SetErrorV(ErrorCode code, va_list args) {
  if (code == 0) {
    RecordSuccess();
    return code;
  }
  // Negated as unsigned, because negating the lowest signed value directly would overflow.
  const ErrorCode positive = code < 0 ? static_cast<ErrorCode>(0u - static_cast<std::uint32_t>(code)) : code;
  ErrorRing* ring = CurrentErrorRing();
  if (!ring) return positive;
  std::int32_t target;
  if (ring->suspendCount > 0) {
    target = kScratch;
  } else if (static_cast<std::uint32_t>(positive) != ring->codes[ring->ringIndex]) {
    // A code that differs from the current one takes the next entry and overwrites the oldest;
    // index 3 wraps to 0.
    ring->ringIndex = (ring->ringIndex + 1) & 3;
    target = ring->ringIndex;
  } else if (code > 0) {
    // The same positive code again leaves the entry alone, so a detailed text stored for it
    // earlier survives while the code is passed up through callers.
    return code;
  } else {
    // The same code with new arguments rewrites the current entry, so a repeated error does not
    // push older ones out of the ring.
    target = ring->ringIndex;
  }
  if (code > 0 && code != err::kCustomText) {
    ring->codes[target] = static_cast<std::uint32_t>(code);
    // The empty text tells GetError to build one from the code. It also removes the text of the
    // error that held this entry before.
    ring->texts[target][0] = 0;
    return code;
  }
  // Built apart from the ring: errors recorded while formatting go to the
  // scratch entry, which may be this very target.
  char16_t text[kErrorTextChars];
  FormatErrorV(text, kErrorTextChars, code, args);
  ErrorCode stored = positive;
  if (positive == err::kCustomText) {
    // The entry carries the code the custom text explains.
    va_list copy;
    // The arguments can be read a second time because FormatErrorV walks its own copy of them in
    // the custom-text case.
    va_copy(copy, args);
    const ErrorCode explained = va_arg(copy, ErrorCode);
    va_end(copy);
    if (explained > 0) stored = explained;
  }
  BoundedCopy(ring->texts[target], kErrorTextChars, text);
  ring->codes[target] = static_cast<std::uint32_t>(stored);
  return positive;
}

// Depth 0 is the latest error and depth 3 the oldest kept; values outside that range are clamped,
// so 9 reads the same entry as 3. During a suspension only depth 0 has an answer, taken from the
// scratch entry.
ErrorCode QvKernel::GetError(char16_t* buf, std::int32_t chars, std::int32_t depth) {
  ErrorRing* ring = CurrentErrorRing();
  if (!ring) return err::kOk;
  const bool wantText = buf && chars > 0;
  if (wantText) buf[0] = 0;
  if (ring->suspendCount > 0) {
    if (depth != 0) return err::kOk;
    if (wantText) BoundedCopy(buf, chars, ring->texts[kScratch]);
    return static_cast<ErrorCode>(ring->codes[kScratch]);
  }
  const std::int32_t steps = std::clamp(depth, 0, 3);
  // Adding 4 keeps the difference from going negative before the mask: with ringIndex 1 and 3
  // steps, (1 - 3 + 4) & 3 is entry 2.
  const std::int32_t entry = (ring->ringIndex - steps + 4) & 3;
  const ErrorCode code = static_cast<ErrorCode>(ring->codes[entry]);
  if (wantText) {
    if (ring->texts[entry][0]) BoundedCopy(buf, chars, ring->texts[entry]);
    else FormatErrorF(buf, chars, code);
  }
  return code;
}

ErrorCode QvKernel::FormatErrorF(char16_t* buf, std::int32_t chars, ErrorCode code, ...) {
  va_list args;
  va_start(args, code);
  const ErrorCode rc = FormatErrorV(buf, chars, code, args);
  va_end(args);
  return rc;
}

// Custom texts bring their own format, negative codes use the long message with arguments, and
// positive codes use the short text without any. Without a ring, or for code 0, the result is an
// empty text and kOk.
ErrorCode QvKernel::FormatErrorV(char16_t* buf, std::int32_t chars, ErrorCode code, va_list args) {
  if (!buf || chars < 1) return RecordError(err::kInvalidArg);
  buf[0] = 0;
  if (!CurrentErrorRing() || code == 0) return err::kOk;
  // Looking up and formatting texts may record errors, which would otherwise displace the one
  // being described. The branches below all run on to ResumeErrors; a return added between the two
  // would leave recording suspended.
  SuspendErrors();
  char16_t key[kKeyChars];
  if (code == err::kCustomText || code == -err::kCustomText) {
    // The arguments: the code explained, a format and the format's arguments.
    va_list ap;
    // Walks a copy, since SetErrorV reads the same arguments again afterwards.
    va_copy(ap, args);
    (void)va_arg(ap, ErrorCode);
    const char16_t* format = va_arg(ap, const char16_t*);
    if (format) KernelFormatV(buf, chars, format, ap);
    va_end(ap);
  } else if (code < 0) {
    const std::uint32_t positive = 0u - static_cast<std::uint32_t>(code);
    ErrorKey(key, positive, u"");
    const ErrorTextRow* row = FindErrorRow(static_cast<ErrorCode>(positive));
    const char16_t* text = KernelLookupText(key);
    if (!text && row) text = row->longText;
    // How arguments are read is fixed by the program, never by a language file.
    if (text) KernelFormatMessageV(buf, chars, text, row ? row->argFormats : nullptr, args);
  } else {
    // The short text is tried as a language text, then as a built-in one. If both are absent, the
    // general "Error_code" text shows the code itself, so 0x12 appears as 00000012.
    ErrorKey(key, static_cast<std::uint32_t>(code), u"s");
    if (const char16_t* text = ErrorText(key)) BoundedCopy(buf, chars, text);
    else KernelFormatMessage(buf, chars, ErrorText(u"Error_code"), u"%08x", static_cast<std::uint32_t>(code));
  }
  ResumeErrors();
  return err::kOk;
}

// Suspensions nest: recording returns to the ring once each has been matched by a ResumeErrors.
// The result is the new nesting depth, or 0 without a ring.
std::int32_t QvKernel::SuspendErrors() {
  ErrorRing* ring = CurrentErrorRing();
  return ring ? ++ring->suspendCount : 0;
}

std::int32_t QvKernel::ResumeErrors() {
  ErrorRing* ring = CurrentErrorRing();
  if (!ring) return 0;
  // An unpaired resume must not leave the count below zero, where the next
  // suspension would not take effect.
  if (ring->suspendCount > 0) --ring->suspendCount;
  return ring->suspendCount;
}

// --- message boxes, debug messages, trace ---------------------------------------------

MsgBoxResult QvKernel::MessageBox(const char16_t* text, const char16_t* caption, MsgBoxFlags flags) {
  if (!text || !caption) {
    RecordError(err::kInvalidArg);
    return msgbox::kNone;
  }
  // The resolved text and caption may point into these buffers, so they have to live until the box
  // has been answered.
  char16_t textBuf[kMessageChars];
  char16_t captionBuf[kMessageChars];
  text = KernelResolveText(text, textBuf, kMessageChars);
  caption = KernelResolveText(caption, captionBuf, kMessageChars);
  // With a standard input the question goes to the console window. If that object cannot be
  // created, the platform's own box is used.
  if (GetPlatformFlags() & kPlatformHasStdin) {
    IConsoleWindow* window = nullptr;
    if (CreateInstance(reinterpret_cast<void**>(&window), kClsConsoleWindow, kIidConsoleWindow) == err::kOk) {
      window->Attach(1);
      const MsgBoxResult answer = window->MessageBox(text, caption, flags);
      window->Detach();
      window->Release();
      return answer;
    }
  }
  return PlatformLayer::Win32MessageBox(text, caption, flags);
}

// A null format is passed on as a null text, so MessageBox records the error. The formatted result
// is resolved there too: if it begins with "@", it is taken as a language key.
MsgBoxResult QvKernel::MessageBoxF(const char16_t* format, const char16_t* caption, MsgBoxFlags flags, ...) {
  if (!format) return MessageBox(nullptr, caption, flags);
  char16_t text[kMessageChars];
  va_list args;
  va_start(args, flags);
  KernelFormatV(text, kMessageChars, format, args);
  va_end(args);
  return MessageBox(text, caption, flags);
}

// The kind decides what follows the box: "e" offers abort, retry and ignore and exits on abort,
// "f" exits once the box is closed, and other kinds just return the answer. A zero kind counts as
// "m".
MsgBoxResult QvKernel::DebugMessageV(const char16_t* file, std::int32_t line, const char16_t* date, char16_t kind,
                                     const char16_t* format, va_list args) {
  if (!format) return msgbox::kNone;
  if (kind == 0) kind = u'm';
  char16_t message[kMessageChars];
  KernelFormatV(message, kMessageChars, format, args);
  char16_t text[kLineChars];
  // The file name is shown only when a date came with it; otherwise it reads "<unknown>".
  KernelFormat(text, kLineChars, u"%s\n\nFile: %s\nLine: %d\nDate: %s", message,
               file && date ? file : u"<unknown>", line, date ? date : u"");
  if (kind == u'e') {
    const MsgBoxResult answer = MessageBox(text, kDebugCaption, msgbox::kAbortRetryIgnore | msgbox::kIconError);
    if (answer == msgbox::kAnswerAbort) PlatformLayer::Exit(-1);
    return answer;
  }
  if (kind == u'f') {
    MessageBox(text, kDebugCaption, msgbox::kIconErrorFront);
    PlatformLayer::Exit(-1);
  }
  return MessageBox(text, kDebugCaption, msgbox::kOk);
}

MsgBoxResult QvKernel::DebugMessage(const char16_t* file, std::int32_t line, const char16_t* date, char16_t kind,
                                    const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const MsgBoxResult answer = DebugMessageV(file, line, date, kind, format, args);
  va_end(args);
  return answer;
}

std::int32_t QvKernel::TraceV(const char16_t* file, std::int32_t line, const char16_t* date, char16_t kind,
                              const char16_t* format, va_list args) {
  if (!format) return 0;
  char16_t message[kMessageChars];
  KernelFormatV(message, kMessageChars, format, args);
  char16_t text[kLineChars];
  KernelFormat(text, kLineChars, u"%s|%d|%s|%c|%s", file && date ? file : u"<unknown>", line, date ? date : u"",
               kind ? kind : u'1', message);
  return PlatformLayer::SendTrace(text);
}

std::int32_t QvKernel::Trace(const char16_t* file, std::int32_t line, const char16_t* date, char16_t kind,
                             const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::int32_t rc = TraceV(file, line, date, kind, format, args);
  va_end(args);
  return rc;
}

}  // namespace qv
