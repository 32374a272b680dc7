// Generators of hostile and huge simulated machines, built in memory on top of the full test
// machine (tests/wholerun/full_machine.json, every product trace): registry values of every
// type and of sizes around the program's 256-byte value and 512-unit name buffers, names
// outside ASCII and outside the Basic Multilingual Plane, deep key trees, many Uninstall
// entries, processes, services, profiles, files and catalog entries.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "simulator/catalog_sim.h"
#include "simulator/core.h"
#include "simulator/files_sim.h"
#include "simulator/machine.h"
#include "simulator/processes_sim.h"
#include "simulator/registry_sim.h"
#include "simulator/services_sim.h"

namespace reltest {

inline const nlohmann::json& FullMachineImage() {
  static const nlohmann::json image = [] {
    std::ifstream in(std::string(ZEL_SOURCE_DIR) + "/tests/wholerun/full_machine.json");
    return nlohmann::json::parse(in);
  }();
  return image;
}

inline std::unique_ptr<sim::SimMachine> FullMachine() {
  auto m = std::make_unique<sim::SimMachine>();
  m->Load(FullMachineImage(), "full_machine.json");
  return m;
}

const std::u16string kUninstall = u"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::u16string kProfileList = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

inline std::u16string Num(std::size_t n, std::size_t width = 5) {
  std::string s = std::to_string(n);
  while (s.size() < width) s.insert(s.begin(), '0');
  return std::u16string(s.begin(), s.end());
}

// Raw value bytes: UTF-16 text, with or without its terminating zero.
inline std::string Utf16Bytes(const std::u16string& text, bool terminated) {
  std::string out;
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  if (terminated) out.append(2, '\0');
  return out;
}

// ----- hostile contents -----

// Names the registry and file system must carry through: Latin-1, CJK, a surrogate pair (a
// character outside the Basic Multilingual Plane), a lone surrogate, and names at and around
// the 512-unit name buffer.
inline std::vector<std::u16string> HostileNames() {
  return {
      u"Z\u00e9l T\u00f6vrin",          // Latin-1
      u"\u6e05\u7406 Zel",              // CJK
      u"Zel \U0001F600 Tovrin",         // non-BMP: a surrogate pair
      std::u16string(u"Zel ") + char16_t(0xD800) + u" lone",  // an unpaired high surrogate
      std::u16string(511, u'k'),        // fits the 512-unit buffer with its terminator
      std::u16string(512, u'l'),        // does not
      std::u16string(513, u'm'),
      u"Zel Tovrin Control v6\u00a0",   // the product's name with a no-break space: not it
  };
}

// Uninstall entries whose values have every type and sizes around the 256-byte value buffer,
// in the places the program reads: DisplayName, UninstallString, InstallLocation. Also
// entries with hostile key names. None of them is the product.
inline void AddHostileUninstallEntries(sim::SimRegistry& reg) {
  const HKEY hklm = HKEY_LOCAL_MACHINE;
  struct Shape {
    DWORD type;
    std::string bytes;
  };
  std::vector<Shape> shapes;
  for (std::size_t chars : {126u, 127u, 128u, 129u, 255u, 256u}) {
    std::u16string text(chars, u'a');
    shapes.push_back({REG_SZ, Utf16Bytes(text, true)});
    shapes.push_back({REG_SZ, Utf16Bytes(text, false)});  // no terminator
    shapes.push_back({REG_EXPAND_SZ, Utf16Bytes(u"%TEMP%\\" + text, true)});
  }
  for (std::size_t bytes : {0u, 1u, 255u, 256u, 257u, 511u, 512u, 513u}) {
    shapes.push_back({REG_BINARY, std::string(bytes, '\x41')});
    shapes.push_back({REG_SZ, std::string(bytes, '\x42')});  // odd sizes for a string
  }
  shapes.push_back({REG_DWORD, std::string("\x01\x02\x03\x04", 4)});
  shapes.push_back({REG_QWORD, std::string(8, '\x7f')});
  shapes.push_back({REG_MULTI_SZ, Utf16Bytes(u"Zel Tovrin Control v6", true) + std::string(2, '\0')});
  shapes.push_back({REG_NONE, std::string()});
  shapes.push_back({0x1234, std::string(300, '\x33')});
  // The product's display name stored as another type: not a string, so not the product.
  shapes.push_back({REG_BINARY, Utf16Bytes(u"Zel Tovrin Control v6", true)});
  std::size_t n = 0;
  for (const Shape& s : shapes) {
    std::u16string key = kUninstall + u"\\Hostile" + Num(n++, 3);
    reg.CreateKey(hklm, key);
    for (const char16_t* value : {u"DisplayName", u"UninstallString", u"InstallLocation"}) {
      reg.SetValue(hklm, key, value, s.type, s.bytes);
    }
  }
  for (const std::u16string& name : HostileNames()) {
    std::u16string key = kUninstall + u"\\" + name;
    reg.CreateKey(hklm, key);
    reg.SetString(hklm, key, u"DisplayName", name);
    reg.SetString(hklm, key, name.size() < 600 ? name : u"x", u"value named like its key");
  }
}

// Profiles whose folders are hostile: non-ASCII and non-BMP names, a folder of exactly 127
// characters and one of 128 (the value buffer's limit), a value of another type.
inline void AddHostileProfiles(sim::SimMachine& m) {
  auto& reg = m.registry();
  const HKEY hklm = HKEY_LOCAL_MACHINE;
  std::vector<std::u16string> folders = {u"C:\\Users\\J\u00fcrgen", u"C:\\Users\\\u7528\u6237",
                                         u"C:\\Users\\emoji\U0001F600"};
  std::u16string base = u"C:\\Users\\";
  folders.push_back(base + std::u16string(127 - base.size(), u'p'));
  folders.push_back(base + std::u16string(128 - base.size(), u'q'));
  std::size_t n = 0;
  for (const auto& folder : folders) {
    std::u16string key = kProfileList + u"\\S-1-5-21-7-" + Num(n++, 3);
    reg.SetString(hklm, key, u"ProfileImagePath", folder);
    m.files().AddFile(folder + u"\\ntuser.dat",
                      R"({"subkeys": [{"name": "Software", "subkeys": [{"name": "ZelTovrin"}, {"name": "Keep"}]}]})");
    m.files().AddFolder(folder + u"\\AppData\\Local\\VirtualStore\\Program Files (x86)\\ZelTovrin");
  }
  std::u16string odd = kProfileList + u"\\S-1-5-21-7-odd";
  reg.SetValue(hklm, odd, u"ProfileImagePath", REG_BINARY, std::string(40, '\x01'));
}

// A key tree `depth` levels deep below `path` (each level one subkey and one value).
inline void AddDeepTree(sim::SimRegistry& reg, HKEY root, const std::u16string& path, int depth) {
  std::u16string p = path;
  for (int i = 0; i < depth; ++i) {
    p += u"\\L" + Num(static_cast<std::size_t>(i), 3);
    reg.SetString(root, p, u"Level", Num(static_cast<std::size_t>(i), 3));
  }
}

// ----- huge machines -----

struct MachineSize {
  std::size_t uninstallEntries = 0;
  std::size_t processes = 0;
  std::size_t services = 0;
  std::size_t profiles = 0;
  std::size_t productFiles = 0;  // files in a product folder tree, 100 per folder
  std::size_t catalogEntries = 0;
  int keyDepth = 0;  // depth of a product key tree and of a look-alike's
};

// Adds the bulk of `size` to the full test machine: unrelated Uninstall entries, processes and
// services; user profiles that each hold product keys, a VirtualStore copy and a hive; a big
// product folder tree; catalog entries of unrelated LSPs; deep product and look-alike keys.
inline void AddBulk(sim::SimMachine& m, const MachineSize& size) {
  auto& reg = m.registry();
  const HKEY hklm = HKEY_LOCAL_MACHINE;
  for (std::size_t i = 0; i < size.uninstallEntries; ++i) {
    std::u16string key = kUninstall + u"\\App" + Num(i);
    reg.SetString(hklm, key, u"DisplayName", u"Application " + Num(i));
    reg.SetString(hklm, key, u"UninstallString", u"C:\\Apps\\" + Num(i) + u"\\uninst.exe");
    reg.SetString(hklm, key, u"InstallLocation", u"C:\\Apps\\" + Num(i));
  }
  for (std::size_t i = 0; i < size.processes; ++i) {
    m.processes().Add(static_cast<DWORD>(10000 + 4 * i), u"worker" + Num(i) + u".exe");
  }
  for (std::size_t i = 0; i < size.services; ++i) {
    m.services().Add(u"Service" + Num(i), i % 2 ? SERVICE_RUNNING : SERVICE_STOPPED);
  }
  for (std::size_t i = 0; i < size.profiles; ++i) {
    std::u16string folder = u"C:\\Users\\user" + Num(i);
    reg.SetString(hklm, kProfileList + u"\\S-1-5-21-9-" + Num(i), u"ProfileImagePath", folder);
    m.files().AddFile(folder + u"\\ntuser.dat",
                      R"({"subkeys": [{"name": "Software", "subkeys": [{"name": "ZelTovrin", "subkeys": [{"name": "Client"}]}, {"name": "Other"}]}]})");
    m.files().AddFile(folder + u"\\AppData\\Local\\VirtualStore\\Program Files (x86)\\ZelTovrin\\settings.ini", "ini");
    m.files().AddFile(folder + u"\\AppData\\Local\\ZelTovrin\\cache.bin", "cache");
  }
  for (std::size_t i = 0; i < size.productFiles; ++i) {
    m.files().AddFile(u"C:\\Program Files (x86)\\ZelTovrin\\data\\d" + Num(i / 100, 4) + u"\\f" + Num(i) + u".dat",
                      "x");
  }
  if (size.catalogEntries > 0) {
    // Unrelated LSPs of 3 entries each (hidden entry, TCP and UDP chains over the base
    // providers 1001 and 1002), appended to both catalogs.
    for (int bits : {32, 64}) {
      auto& cats = m.catalogs();
      for (std::size_t i = 0; i + 3 <= size.catalogEntries; i += 3) {
        WSAPROTOCOL_INFOW hidden{};
        hidden.dwProviderFlags = PFL_HIDDEN;
        hidden.iVersion = 2;
        hidden.ProviderId.Data1 = static_cast<std::uint32_t>(0x70000000u + i);
        hidden.ProviderId.Data4[0] = 0x80;
        std::u16string name = u"Vendor LSP " + Num(i);
        for (std::size_t k = 0; k < name.size(); ++k) hidden.szProtocol[k] = name[k];
        DWORD hiddenId = cats.AddEntry(bits, hidden, u"C:\\Vendor\\" + Num(i) + u".dll");
        for (DWORD base : {1001u, 1002u}) {
          WSAPROTOCOL_INFOW chain = hidden;
          chain.dwProviderFlags = 0;
          chain.ProviderId.Data1 += 1;
          chain.ProtocolChain.ChainLen = 2;
          chain.ProtocolChain.ChainEntries[0] = hiddenId;
          chain.ProtocolChain.ChainEntries[1] = base;
          chain.iSocketType = base == 1001 ? 1 : 2;
          chain.iProtocol = base == 1001 ? 6 : 17;
          chain.iAddressFamily = AF_INET;
          cats.AddEntry(bits, chain, u"C:\\Vendor\\" + Num(i) + u".dll");
        }
      }
    }
  }
  if (size.keyDepth > 0) {
    AddDeepTree(reg, hklm, u"Software\\Wow6432Node\\ZelTovrin\\Deep", size.keyDepth);
    AddDeepTree(reg, HKEY_CURRENT_USER, u"Software\\ZelTovrinTools\\Deep", size.keyDepth);
  }
}

}  // namespace reltest
