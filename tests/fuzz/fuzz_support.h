// Shared pieces of the fuzz targets: splitting an input into an argument vector, a quiet
// console, and a small simulated machine with traces of the product.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fuzzsupport {

// Arguments are separated by NUL bytes; at most 24 arguments of at most 300 bytes each (the
// programs' limits are far below what a command line can carry, and longer ones add nothing).
inline std::vector<std::string> SplitArgs(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
      if (args.size() == 24) return args;
    } else if (current.size() < 300) {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty() || size == 0) args.push_back(current);
  return args;
}

inline std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Swallows standard output for the life of the object.
class QuietConsole {
 public:
  QuietConsole() : old_(std::cout.rdbuf(sink_.rdbuf())) {}
  ~QuietConsole() {
    std::cout.flush();
    std::cout.rdbuf(old_);
  }
  std::string Text() const { return sink_.str(); }

 private:
  std::ostringstream sink_;
  std::streambuf* old_;
};

// A small 64-bit Windows 10 machine: an uninstall entry of version 6 (so the LSP helper runs),
// product keys, a product folder, a running product service and process, both catalogs with
// the product's LSP over the TCP and UDP base providers.
inline const nlohmann::json& SmallMachine() {
  static const nlohmann::json image = nlohmann::json::parse(R"({
    "system": {"version": {"major": 10, "minor": 0, "build": 19045}, "is64Bit": true,
               "resources": {"101": {"program": "helper32"}, "102": {"program": "helper64"},
                             "103": {"program": "mirror32"}, "104": {"program": "mirror64"}}},
    "registry": {
      "HKLM": {"subkeys": [{"name": "Software", "subkeys": [
        {"name": "Wow6432Node", "subkeys": [
          {"name": "ZelTovrin", "values": [{"name": "Path", "type": "REG_SZ", "data": "C:\\ZelTovrin"}]},
          {"name": "Microsoft", "subkeys": [{"name": "Windows", "subkeys": [{"name": "CurrentVersion",
            "subkeys": [{"name": "Uninstall", "subkeys": [{"name": "ZelTovrin6", "values": [
              {"name": "DisplayName", "type": "REG_SZ", "data": "Zel Tovrin Control v6"},
              {"name": "UninstallString", "type": "REG_SZ", "data": "C:\\ZelTovrin\\uninst6.exe"},
              {"name": "InstallLocation", "type": "REG_SZ", "data": "C:\\ZelTovrin"}]}]}]}]}]}]},
        {"name": "Microsoft", "subkeys": [{"name": "Windows NT", "subkeys": [{"name": "CurrentVersion",
          "subkeys": [{"name": "ProfileList"}]}]}]},
        {"name": "Classes", "subkeys": [{"name": "Installer", "subkeys": [{"name": "Products"}]}]}]}]},
      "HKCU": {"subkeys": [{"name": "Software", "subkeys": [{"name": "ZelTovrin"}]}]}
    },
    "files": {"entries": [
      {"path": "C:\\ProgramData", "type": "folder"},
      {"path": "C:\\ZelTovrin", "type": "folder"},
      {"path": "C:\\ZelTovrin\\uninst6.exe", "type": "file", "content": "exe"},
      {"path": "C:\\Users", "type": "folder"}]},
    "services": [{"name": "ZelClient", "state": "running", "waitHint": 100, "onStop": "stop", "afterMs": 200}],
    "processes": [{"pid": 400, "image": "ZelClient.exe"}, {"pid": 500, "image": "explorer.exe"}],
    "catalogs": {
      "catalog32": {"entries": [
        {"dwCatalogEntryId": 1001, "szProtocol": "MSAFD Tcpip [TCP/IP]", "ProviderId": "{E70F1AA0-AB8B-11CF-8CA3-00805F48A192}",
         "ChainLen": 1, "iAddressFamily": 2, "iSocketType": 1, "iProtocol": 6, "iVersion": 2},
        {"dwCatalogEntryId": 1002, "szProtocol": "MSAFD Tcpip [UDP/IP]", "ProviderId": "{E70F1AA0-AB8B-11CF-8CA3-00805F48A193}",
         "ChainLen": 1, "iAddressFamily": 2, "iSocketType": 2, "iProtocol": 17, "iVersion": 2},
        {"dwCatalogEntryId": 1010, "szProtocol": "Zel Tovrin Control LSP", "ProviderId": "{5A21F160-DF30-11BF-8927-00AA00539F1C}",
         "ChainLen": 0, "dwProviderFlags": 4, "iVersion": 2},
        {"dwCatalogEntryId": 1011, "szProtocol": "Zel Tovrin Control LSP over [MSAFD Tcpip [TCP/IP]]",
         "ProviderId": "{5A21F161-DF30-11BF-8927-00AA00539F1C}", "ChainLen": 2, "ChainEntries": [1010, 1001],
         "iAddressFamily": 2, "iSocketType": 1, "iProtocol": 6, "iVersion": 2}]},
      "catalog64": {"entries": [
        {"dwCatalogEntryId": 1001, "szProtocol": "MSAFD Tcpip [TCP/IP]", "ProviderId": "{E70F1AA0-AB8B-11CF-8CA3-00805F48A192}",
         "ChainLen": 1, "iAddressFamily": 2, "iSocketType": 1, "iProtocol": 6, "iVersion": 2},
        {"dwCatalogEntryId": 1010, "szProtocol": "Zel Tovrin Control LSP", "ProviderId": "{5A21F160-DF30-11BF-8927-00AA00539F1C}",
         "ChainLen": 0, "dwProviderFlags": 4, "iVersion": 2},
        {"dwCatalogEntryId": 1011, "szProtocol": "Zel Tovrin Control LSP over [MSAFD Tcpip [TCP/IP]]",
         "ProviderId": "{5A21F161-DF30-11BF-8927-00AA00539F1C}", "ChainLen": 2, "ChainEntries": [1010, 1001],
         "iAddressFamily": 2, "iSocketType": 1, "iProtocol": 6, "iVersion": 2}]}
    },
    "commands": [{"match": "uninst6.exe", "effects": [
      {"deleteKey": "HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZelTovrin6"}]}]
  })");
  return image;
}

}  // namespace fuzzsupport
