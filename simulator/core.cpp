// Handle table, fault injection, call log, virtual clock and code-page conversion of the
// simulated machine.
#include "simulator/core.h"

#include <cstdio>
#include <ctime>

namespace sim {

std::string ArgText(const char16_t* text) {
  if (text == nullptr) return "NULL";
  return "\"" + WideToAnsi(text) + "\"";
}
std::string ArgText(const std::u16string& text) { return "\"" + WideToAnsi(text) + "\""; }
std::string ArgText(const char* text) {
  if (text == nullptr) return "NULL";
  return "\"" + std::string(text) + "\"";
}
std::string ArgText(const std::string& text) { return "\"" + text + "\""; }
std::string ArgHex(std::uint64_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
  return buf;
}
std::string ArgText(const GUID& id) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                static_cast<unsigned>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1],
                id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return buf;
}

std::optional<long> SimCore::Enter(const char* op, std::string args) {
  std::uint64_t n = ++counts_[op];
  ++totalCalls_;
  if (recording_) calls_.push_back(Call{op, std::move(args)});
  for (Fault& f : faults_) {
    if (!f.fired && f.op == op && f.nth == n) {
      f.fired = true;
      return f.code;
    }
  }
  return std::nullopt;
}

void SimCore::ArmFault(const std::string& op, std::uint64_t nth, long code) {
  faults_.push_back(Fault{op, nth, code, false});
}

void SimCore::ClearFaults() { faults_.clear(); }

std::uint64_t SimCore::CallCount(const std::string& op) const {
  if (op.empty()) return totalCalls_;
  auto it = counts_.find(op);
  return it == counts_.end() ? 0 : it->second;
}

void SimCore::ClearCalls() {
  calls_.clear();
  counts_.clear();
  totalCalls_ = 0;
}

std::uintptr_t SimCore::NewHandle(const std::string& kind, std::uint64_t object) {
  std::uintptr_t h = nextHandle_;
  nextHandle_ += 4;
  handles_[h] = HandleEntry{kind, object};
  return h;
}

bool SimCore::LookupHandle(std::uintptr_t handle, std::string* kind, std::uint64_t* object) const {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return false;
  if (kind) *kind = it->second.kind;
  if (object) *object = it->second.object;
  return true;
}

bool SimCore::CloseHandleValue(std::uintptr_t handle) { return handles_.erase(handle) == 1; }

std::map<std::string, int> SimCore::OpenHandles() const {
  std::map<std::string, int> out;
  for (const auto& [value, entry] : handles_) ++out[entry.kind];
  return out;
}

void SimCore::Advance(std::uint64_t ms) {
  nowMs_ += ms;
  for (auto& listener : listeners_) listener(nowMs_);
}

void SimCore::OnAdvance(std::function<void(std::uint64_t)> listener) {
  listeners_.push_back(std::move(listener));
}

SYSTEMTIME SimCore::LocalTime() const {
  std::tm tm{};
  tm.tm_year = bootTime.wYear - 1900;
  tm.tm_mon = bootTime.wMonth - 1;
  tm.tm_mday = bootTime.wDay;
  tm.tm_hour = bootTime.wHour;
  tm.tm_min = bootTime.wMinute;
  tm.tm_sec = bootTime.wSecond;
  std::time_t t = timegm(&tm);
  std::uint64_t ms = bootTime.wMilliseconds + nowMs_;
  t += static_cast<std::time_t>(ms / 1000);
  std::tm out{};
  gmtime_r(&t, &out);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(out.tm_year + 1900);
  st.wMonth = static_cast<WORD>(out.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(out.tm_wday);
  st.wDay = static_cast<WORD>(out.tm_mday);
  st.wHour = static_cast<WORD>(out.tm_hour);
  st.wMinute = static_cast<WORD>(out.tm_min);
  st.wSecond = static_cast<WORD>(out.tm_sec);
  st.wMilliseconds = static_cast<WORD>(ms % 1000);
  return st;
}

namespace {
// Windows-1252 bytes 0x80..0x9F; 0 marks the five undefined bytes (mapped to the same value,
// as MultiByteToWideChar does).
const char16_t k1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char16_t ByteToWide(unsigned char b) {
  if (b >= 0x80 && b <= 0x9F) {
    char16_t c = k1252High[b - 0x80];
    return c != 0 ? c : static_cast<char16_t>(b);
  }
  return static_cast<char16_t>(b);
}
}  // namespace

std::u16string AnsiToWide(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (unsigned char b : text) out.push_back(ByteToWide(b));
  return out;
}

std::string WideToAnsi(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    char mapped = '?';
    for (int i = 0; i < 32; ++i) {
      if (k1252High[i] == c || (k1252High[i] == 0 && c == 0x80 + i)) {
        mapped = static_cast<char>(0x80 + i);
        break;
      }
    }
    out.push_back(mapped);
  }
  return out;
}

int MultiByteToWideChar1252(const char* text, int textLength, char16_t* wide, int wideLength,
                            DWORD* error) {
  if (text == nullptr || wideLength < 0 || (wideLength > 0 && wide == nullptr)) {
    *error = ERROR_INVALID_PARAMETER;
    return 0;
  }
  std::size_t n = textLength < 0 ? std::char_traits<char>::length(text) + 1
                                 : static_cast<std::size_t>(textLength);
  if (n == 0) {
    *error = ERROR_INVALID_PARAMETER;
    return 0;
  }
  if (wideLength == 0) return static_cast<int>(n);
  if (n > static_cast<std::size_t>(wideLength)) {
    *error = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  for (std::size_t i = 0; i < n; ++i) wide[i] = ByteToWide(static_cast<unsigned char>(text[i]));
  return static_cast<int>(n);
}

std::u16string FoldCase(const std::u16string& text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c -= 0x20;
  }
  return out;
}

bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && FoldCase(a) == FoldCase(b);
}

}  // namespace sim
