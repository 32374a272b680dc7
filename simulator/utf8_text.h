// UTF-8 (the machine image's text) to and from UTF-16 (the simulated machine's text), for the
// image sections and the registry's hive files.
#pragma once

#include <string>

namespace sim {
namespace utf8 {

// False for bytes that are not UTF-8 (overlong forms and encoded surrogates included).
bool Utf8ToU16(const std::string& in, std::u16string* out);
// False when the text holds an unpaired surrogate; U+FFFD then stands in for it.
bool U16ToUtf8Exact(const std::u16string& in, std::string* out);
// A lone surrogate becomes U+FFFD.
std::string U16ToUtf8(const std::u16string& in);

}  // namespace utf8
}  // namespace sim
