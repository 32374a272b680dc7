// The simulated WinINet global settings (see internet_sim.h).
#include "simulator/internet_sim.h"

#include "simulator/machine.h"
#include "simulator/utf8_text.h"

namespace sim {
namespace {

// Per-connection options whose value is a string; the others carry a number.
bool IsTextOption(DWORD code) {
  return code == INTERNET_PER_CONN_PROXY_SERVER || code == INTERNET_PER_CONN_PROXY_BYPASS ||
         code == INTERNET_PER_CONN_AUTOCONFIG_URL || code == 6 /* secondary URL */ ||
         code == 9 /* last detect URL */;
}

std::string OptionText(const SimInternet::Option& o) {
  if (o.isText) return std::to_string(o.code) + "=" + ArgText(o.text);
  return std::to_string(o.code) + "=" + ArgHex(o.number);
}

}  // namespace

SimInternet::SimInternet(SimCore& core) : core_(core) {}
SimInternet::~SimInternet() = default;

BOOL SimInternet::InternetSetOptionW(HINTERNET internet, DWORD option, void* buffer,
                                     DWORD length) {
  Call call;
  call.handleNull = internet == nullptr;
  call.option = option;
  call.length = length;
  call.bufferNull = buffer == nullptr;
  bool validList = false;
  if (option == INTERNET_OPTION_PER_CONNECTION_OPTION && buffer != nullptr &&
      length >= sizeof(INTERNET_PER_CONN_OPTION_LISTW)) {
    const auto* list = static_cast<const INTERNET_PER_CONN_OPTION_LISTW*>(buffer);
    call.listSize = list->dwSize;
    call.connectionNull = list->pszConnection == nullptr;
    validList = list->dwSize == sizeof(INTERNET_PER_CONN_OPTION_LISTW) &&
                length == sizeof(INTERNET_PER_CONN_OPTION_LISTW) &&
                (list->dwOptionCount == 0 || list->pOptions != nullptr);
    if (validList) {
      for (DWORD i = 0; i < list->dwOptionCount; ++i) {
        const INTERNET_PER_CONN_OPTIONW& o = list->pOptions[i];
        Option r;
        r.code = o.dwOption;
        r.isText = IsTextOption(o.dwOption);
        if (r.isText) {
          if (o.Value.pszValue != nullptr) r.text = AsU16(o.Value.pszValue);
        } else {
          r.number = o.Value.dwValue;
        }
        call.options.push_back(r);
      }
    }
  }
  std::string args = ArgText(internet) + ", " + std::to_string(option) + ", " +
                     (buffer ? std::string("[") : std::string("NULL"));
  if (buffer) {
    for (std::size_t i = 0; i < call.options.size(); ++i) {
      args += (i ? " " : "") + OptionText(call.options[i]);
    }
    args += "]";
  }
  args += ", " + std::to_string(length);
  calls_.push_back(call);
  if (auto f = core_.Enter("InternetSetOptionW", args)) {
    core_.SetLastError(static_cast<DWORD>(*f));
    return FALSE;
  }
  switch (option) {
    case INTERNET_OPTION_PER_CONNECTION_OPTION: {
      if (!validList || internet != nullptr) {
        core_.SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      if (refuse) {
        core_.SetLastError(ERROR_INTERNET_INVALID_OPTION);
        return FALSE;
      }
      const auto* list = static_cast<const INTERNET_PER_CONN_OPTION_LISTW*>(buffer);
      if (list->pszConnection != nullptr) return TRUE;  // a dial-up connection: not modelled
      for (const Option& o : call.options) {
        switch (o.code) {
          case INTERNET_PER_CONN_FLAGS:
            lan_.flags = o.number;
            break;
          case INTERNET_PER_CONN_PROXY_SERVER:
            lan_.proxyServer = o.text;
            break;
          case INTERNET_PER_CONN_PROXY_BYPASS:
            lan_.bypass = o.text;
            break;
          case INTERNET_PER_CONN_AUTOCONFIG_URL:
            lan_.autoConfigUrl = o.text;
            break;
          default:
            break;
        }
      }
      return TRUE;
    }
    case INTERNET_OPTION_PROXY_SETTINGS_CHANGED:
    case INTERNET_OPTION_SETTINGS_CHANGED:
    case INTERNET_OPTION_REFRESH:
      return TRUE;
    default:
      core_.SetLastError(ERROR_INTERNET_INVALID_OPTION);
      return FALSE;
  }
}

void SimInternet::LoadImage(const nlohmann::json& s, const std::string& where) {
  auto fail = [&](const std::string& at, const std::string& what) {
    throw ImageError(where + ": /internet" + at + ": " + what);
  };
  if (!s.is_object()) fail("", "must be an object");
  for (auto it = s.begin(); it != s.end(); ++it) {
    const std::string& k = it.key();
    if (k != "flags" && k != "proxyServer" && k != "bypass" && k != "autoConfigUrl" &&
        k != "refuse") {
      fail("/" + k, "unknown field");
    }
  }
  if (s.contains("flags")) {
    if (!s["flags"].is_number_unsigned() || s["flags"].get<std::uint64_t>() > 0xFFFFFFFFull) {
      fail("/flags", "must be a 32-bit unsigned integer");
    }
    lan_.flags = s["flags"].get<DWORD>();
  }
  auto text = [&](const char* field, std::u16string* out) {
    if (!s.contains(field)) return;
    if (!s[field].is_string() || !utf8::Utf8ToU16(s[field].get<std::string>(), out)) {
      fail(std::string("/") + field, "must be a string");
    }
  };
  text("proxyServer", &lan_.proxyServer);
  text("bypass", &lan_.bypass);
  text("autoConfigUrl", &lan_.autoConfigUrl);
  if (s.contains("refuse")) {
    if (!s["refuse"].is_boolean()) fail("/refuse", "must be true or false");
    refuse = s["refuse"].get<bool>();
  }
}

nlohmann::json SimInternet::SaveImage() const {
  nlohmann::json out = nlohmann::json::object();
  if (lan_.flags != PROXY_TYPE_DIRECT) out["flags"] = lan_.flags;
  if (!lan_.proxyServer.empty()) out["proxyServer"] = utf8::U16ToUtf8(lan_.proxyServer);
  if (!lan_.bypass.empty()) out["bypass"] = utf8::U16ToUtf8(lan_.bypass);
  if (!lan_.autoConfigUrl.empty()) out["autoConfigUrl"] = utf8::U16ToUtf8(lan_.autoConfigUrl);
  if (refuse) out["refuse"] = true;
  return out;
}

}  // namespace sim
