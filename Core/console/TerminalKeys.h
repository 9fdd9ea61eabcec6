// Decoding of terminal input bytes into the console's key codes and key
// characters: UTF-8 text, control bytes and the escape sequences terminals
// send for cursor, editing and function keys.
#pragma once

#include <cstdint>

namespace qv {

struct DecodedKey {
  std::uint32_t keyCode;  // 0: a character whose key is not known (still delivered as a character)
  char16_t ch;            // the character delivered with the key (0 = none)
};

// Decodes one key from the front of bytes[0..count). Returns the bytes
// consumed, or 0 when the bytes are the start of a longer sequence and
// `final` is false (more input may complete it). With `final`, an incomplete
// sequence is decoded as far as it goes (a lone ESC is the Escape key).
std::int32_t DecodeTerminalKey(const unsigned char* bytes, std::int32_t count, bool final, DecodedKey* out);

}  // namespace qv
