#pragma once
// The text of JSON's scalars, for every writer of JSON text in the program (the JSON helpers'
// and the state file's): strings escaped only where JSON requires it, integers, and floats in
// their shortest text. One core, so that every writer gives the same bytes for the same value.
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn {

// A string as JSON text (quotes included), escaped only where JSON requires it: the quotation
// mark, the backslash, the short escapes \b \f \n \r \t, and other control characters as \u00xx
// with lower-case digits. Bytes that are not valid UTF-8 are replaced by U+FFFD.
void append_json_string(std::string& out, std::string_view text);
std::string json_string_text(std::string_view text);

// The same for a text known to be valid UTF-8 (as every string of a parsed document is), which
// is not checked again.
void append_json_utf8_string(std::string& out, std::string_view text);

// An integer's decimal digits.
void append_json_integer(std::string& out, int64_t value);
void append_json_integer(std::string& out, uint64_t value);

// The shortest text that reads back as the same 64-bit float, laid out as this program always has:
// plain decimals from 1e-4 up to 15 integer digits ("0.1", "100.0", "0.0001"), an exponent beyond
// that, written without "+" and leading zeros ("1e-5", "1e16", "1.8446744073709552e19"). Not a
// finite number: "null".
std::string double_text(double value);

// The shortest text that reads back as the same 32-bit float ("0.1", "1", "1e-5", "1e20");
// "null" for a value that is not finite.
std::string float_text(float value);

}  // namespace quarn
