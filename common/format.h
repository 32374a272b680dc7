// Type-safe printf-style formatting shared by both programs.
//
// The formats are the program's own narrow literals; arguments are checked against their
// conversion at run time instead of being read blindly from a va_list. Supported:
//   %d %i %u %x %X   32-bit integers (any integral argument), with width, '-' and '0' flags
//   %s               narrow text (const char*, std::string)
//   %ls %S %ws       wide text (const char16_t*, std::u16string, const WCHAR*)
//   %c               a narrow character
//   %%               a percent sign
// Wide text is narrowed unit by unit: U+0000..U+00FF become the byte of the same value (the
// ANSI code page 1252 agrees with Latin-1 on what the program prints); any other unit becomes
// '?', so a message is never lost because of one character. A null text pointer prints as
// "(null)". A conversion whose argument is missing or of the wrong kind prints as "%!" and
// the rest of the message is still formatted.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "common/win_types.h"

namespace fmt {

struct Arg {
  enum Kind { Signed, Unsigned, Narrow, Wide } kind;
  std::int64_t integer = 0;
  const char* narrow = nullptr;
  std::size_t narrowLength = 0;
  const char16_t* wide = nullptr;
  std::size_t wideLength = 0;
};

inline std::size_t WideLength(const char16_t* text) {
  std::size_t n = 0;
  if (text != nullptr) {
    while (text[n] != 0) ++n;
  }
  return n;
}

template <typename T>
Arg MakeArg(const T& value) {
  using D = std::decay_t<T>;
  Arg a{Arg::Signed};
  if constexpr (std::is_same_v<D, std::string>) {
    a.kind = Arg::Narrow;
    a.narrow = value.c_str();
    a.narrowLength = value.size();
  } else if constexpr (std::is_same_v<D, std::u16string>) {
    a.kind = Arg::Wide;
    a.wide = value.c_str();
    a.wideLength = value.size();
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    a.kind = Arg::Narrow;
    a.narrow = value;
    a.narrowLength = value ? std::char_traits<char>::length(value) : 0;
  } else if constexpr (std::is_same_v<D, const char16_t*> || std::is_same_v<D, char16_t*>) {
    a.kind = Arg::Wide;
    a.wide = value;
    a.wideLength = WideLength(value);
#ifdef _WIN32
  } else if constexpr (std::is_same_v<D, const wchar_t*> || std::is_same_v<D, wchar_t*>) {
    a.kind = Arg::Wide;
    a.wide = reinterpret_cast<const char16_t*>(value);
    a.wideLength = WideLength(a.wide);
#endif
  } else if constexpr (std::is_same_v<D, char>) {
    a.kind = Arg::Signed;
    a.integer = static_cast<unsigned char>(value);
  } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
    if constexpr (std::is_signed_v<D>) {
      a.kind = Arg::Signed;
    } else {
      a.kind = Arg::Unsigned;
    }
    a.integer = static_cast<std::int64_t>(value);
  } else {
    static_assert(std::is_integral_v<D>, "unsupported format argument type");
  }
  return a;
}

// Formats `format` with `args`. Never throws for a bad format; see the header comment.
std::string FormatArgs(const char* format, const Arg* args, std::size_t count);

template <typename... Args>
std::string Format(const char* format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return FormatArgs(format, nullptr, 0);
  } else {
    const Arg list[] = {MakeArg(args)...};
    return FormatArgs(format, list, sizeof...(Args));
  }
}

// Narrowing rule of the formatter, for callers that need it on its own.
std::string NarrowUnits(const char16_t* text, std::size_t length);

}  // namespace fmt
