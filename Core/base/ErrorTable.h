// The system's table of error codes with their built-in English texts, the
// fallback when no language text exists for a code. Argument formats of
// error texts come only from here: a language file may change a text, never
// how its arguments are read.
#pragma once

#include <span>

#include "Core/interfaces/QvTypes.h"

namespace qv {

struct ErrorTextRow {
  ErrorCode code;
  const char16_t* longText;    // with %1 ... for the arguments; null when none
  const char16_t* shortText;   // null when none
  const char16_t* argFormats;  // formats of the long text's arguments; null when none
};

// Every code of the system, in ascending order.
std::span<const ErrorTextRow> ErrorTable();
const ErrorTextRow* FindErrorRow(ErrorCode code);

// The built-in text of a language key of the error family: "Error_%08x"
// (long text), "Error_%08xs" (short), "Error_%08x_fmt" (argument formats),
// "Error_code" and "Error_console_attach". Null when the key has none.
const char16_t* BuiltinErrorText(const char16_t* key);

}  // namespace qv
