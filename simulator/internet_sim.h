// The simulated WinINet global settings: every InternetSetOptionW call is recorded with the
// per-connection option list it carried, and the LAN connection's settings that result are
// kept. The option list can be refused.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZelCleanUp/os/platform.h"
#include "simulator/core.h"

namespace sim {

class SimInternet : public os::InternetApi {
 public:
  struct Option {
    DWORD code = 0;
    bool isText = false;
    DWORD number = 0;
    std::u16string text;
    bool operator==(const Option& o) const {
      return code == o.code && isText == o.isText && number == o.number && text == o.text;
    }
  };
  struct Call {
    bool handleNull = true;
    DWORD option = 0;
    DWORD length = 0;
    bool bufferNull = true;
    // For INTERNET_OPTION_PER_CONNECTION_OPTION: the list header and its options.
    DWORD listSize = 0;
    bool connectionNull = true;
    std::vector<Option> options;
  };
  // The LAN connection's settings.
  struct Lan {
    DWORD flags = PROXY_TYPE_DIRECT;
    std::u16string proxyServer;
    std::u16string bypass;
    std::u16string autoConfigUrl;
  };

  explicit SimInternet(SimCore& core);
  ~SimInternet() override;

  const std::vector<Call>& Calls() const { return calls_; }
  const Lan& Settings() const { return lan_; }
  Lan& Settings() { return lan_; }
  // Refuse every per-connection option list (InternetSetOptionW returns FALSE).
  bool refuse = false;

  void LoadImage(const nlohmann::json& section, const std::string& where);
  nlohmann::json SaveImage() const;

  // ----- os::InternetApi -----
  BOOL InternetSetOptionW(HINTERNET internet, DWORD option, void* buffer, DWORD length) override;

 private:
  SimCore& core_;
  std::vector<Call> calls_;
  Lan lan_;
};

}  // namespace sim
