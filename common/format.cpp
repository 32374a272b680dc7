// The formatting engine behind fmt::Format (see format.h for the accepted conversions).
#include "common/format.h"

#include <cstdio>

namespace fmt {

std::string NarrowUnits(const char16_t* text, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    char16_t c = text[i];
    out.push_back(c <= 0xFF ? static_cast<char>(static_cast<unsigned char>(c)) : '?');
  }
  return out;
}

namespace {

void Pad(std::string& out, const std::string& body, int width, bool left, char fill) {
  int pad = width - static_cast<int>(body.size());
  if (pad <= 0) {
    out += body;
    return;
  }
  if (left) {
    out += body;
    out.append(static_cast<std::size_t>(pad), ' ');
  } else if (fill == '0' && !body.empty() && body[0] == '-') {
    out.push_back('-');
    out.append(static_cast<std::size_t>(pad), '0');
    out.append(body, 1, std::string::npos);
  } else {
    out.append(static_cast<std::size_t>(pad), fill);
    out += body;
  }
}

std::string Integer(const Arg& a, char conv) {
  char buf[32];
  // Integers are formatted as 32-bit values, as the C runtime of the program does.
  switch (conv) {
    case 'd':
    case 'i':
      std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(static_cast<std::int32_t>(a.integer)));
      break;
    case 'u':
      std::snprintf(buf, sizeof buf, "%lu",
                    static_cast<unsigned long>(static_cast<std::uint32_t>(a.integer)));
      break;
    case 'x':
      std::snprintf(buf, sizeof buf, "%lx",
                    static_cast<unsigned long>(static_cast<std::uint32_t>(a.integer)));
      break;
    default:  // 'X'
      std::snprintf(buf, sizeof buf, "%lX",
                    static_cast<unsigned long>(static_cast<std::uint32_t>(a.integer)));
      break;
  }
  return buf;
}

}  // namespace

std::string FormatArgs(const char* format, const Arg* args, std::size_t count) {
  std::string out;
  if (format == nullptr) return out;
  std::size_t next = 0;
  const char* p = format;
  while (*p != 0) {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      out.push_back('%');
      ++p;
      continue;
    }
    bool left = false;
    char fill = ' ';
    while (*p == '-' || *p == '0') {
      if (*p == '-') left = true;
      if (*p == '0') fill = '0';
      ++p;
    }
    int width = 0;
    while (*p >= '0' && *p <= '9') {
      if (width < 10000) width = width * 10 + (*p - '0');
      ++p;
    }
    bool wide = false;
    if (*p == 'l' || *p == 'w') {
      wide = true;
      ++p;
    }
    char conv = *p;
    if (conv == 0) {
      out.append(start);  // a lone '%' at the end is kept as written
      break;
    }
    ++p;
    if (conv == 'S') wide = true;
    if (next >= count) {
      out += "%!";
      continue;
    }
    const Arg& a = args[next++];
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
        if (a.kind == Arg::Signed || a.kind == Arg::Unsigned) {
          Pad(out, Integer(a, conv), width, left, left ? ' ' : fill);
        } else {
          out += "%!";
        }
        break;
      case 'c':
        if (a.kind == Arg::Signed || a.kind == Arg::Unsigned) {
          Pad(out, std::string(1, static_cast<char>(a.integer)), width, left, ' ');
        } else {
          out += "%!";
        }
        break;
      case 's':
      case 'S':
        if (wide && a.kind == Arg::Wide) {
          Pad(out, a.wide ? NarrowUnits(a.wide, a.wideLength) : std::string("(null)"), width, left,
              ' ');
        } else if (!wide && a.kind == Arg::Narrow) {
          Pad(out, a.narrow ? std::string(a.narrow, a.narrowLength) : std::string("(null)"), width,
              left, ' ');
        } else {
          out += "%!";
        }
        break;
      default:
        out += "%!";
        break;
    }
  }
  return out;
}

}  // namespace fmt
