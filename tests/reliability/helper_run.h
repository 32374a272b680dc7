// One run of either build of the LSP helper on a simulated machine, with the console captured,
// and the checks every helper run must pass whatever failed during it.
#pragma once

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "simulator/catalog_sim.h"
#include "simulator/helper_programs.h"
#include "simulator/machine.h"


namespace reltest {

struct HelperOutcome {
  int exitCode = 0;
  std::string console;
};

inline HelperOutcome RunHelperProgram(sim::SimMachine& machine, int bits, std::vector<std::string> args) {
  args.insert(args.begin(), bits == 64 ? "ZelC64Hlpr.exe" : "ZelC32Hlpr.exe");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::ostringstream captured;
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  HelperOutcome out;
  {
    sim::ScopedHelperPlatform scoped(machine.HelperPlatform(bits));
    out.exitCode = sim::RunHelperBuild(bits, static_cast<int>(args.size()), argv.data());
  }
  std::cout.flush();
  std::cout.rdbuf(old);
  out.console = captured.str();
  return out;
}

// Catalog entries by what survives a reinstall: catalog, provider GUID and name.
inline std::multiset<std::string> CatalogIdentities(const nlohmann::json& image) {
  std::multiset<std::string> out;
  for (const char* c : {"catalog32", "catalog64"}) {
    if (!image.contains("catalogs") || !image["catalogs"].contains(c)) continue;
    for (const auto& e : image["catalogs"][c]["entries"]) {
      out.insert(std::string(c) + " " + e.value("ProviderId", std::string()) + " " +
                 e.value("szProtocol", std::string()));
    }
  }
  return out;
}

// Structural soundness of both catalogs: unique IDs, and every chain of a layered entry names
// only existing entries and ends at a base provider. Returns the faults found.
inline std::string CatalogStructure(const nlohmann::json& image) {
  std::ostringstream f;
  for (const char* c : {"catalog32", "catalog64"}) {
    if (!image.contains("catalogs") || !image["catalogs"].contains(c)) continue;
    std::map<long long, int> chainLen;
    for (const auto& e : image["catalogs"][c]["entries"]) {
      long long id = e.value("dwCatalogEntryId", 0LL);
      if (chainLen.count(id)) f << c << ": catalog ID " << id << " twice\n";
      chainLen[id] = e.value("ChainLen", 0);
    }
    for (const auto& e : image["catalogs"][c]["entries"]) {
      int len = e.value("ChainLen", 0);
      if (len < 2) continue;
      const auto& chain = e["ChainEntries"];
      for (int k = 0; k < len && k < static_cast<int>(chain.size()); ++k) {
        long long id = chain[k].get<long long>();
        if (!chainLen.count(id)) {
          f << c << ": entry " << e.value("dwCatalogEntryId", 0LL) << " names missing ID " << id << "\n";
        }
      }
      long long last = chain[std::min<int>(len, static_cast<int>(chain.size())) - 1].get<long long>();
      if (chainLen.count(last) && chainLen[last] != 1) {
        f << c << ": entry " << e.value("dwCatalogEntryId", 0LL) << " does not end at a base provider\n";
      }
    }
  }
  return f.str();
}

// Release calls: when one of them is made to fail, what it should have released stays counted
// in the simulator (a failed release leaves the program nothing to do), so one such leftover
// is not a leak.
inline bool ReleaseOp(const std::string& op) {
  for (const char* r : {"RegCloseKey", "FindClose", "CloseHandle", "CloseServiceHandle", "FreeLibrary",
                        "HeapDestroy", "WSACleanup"}) {
    if (op == r) return true;
  }
  return false;
}

// Resources of one helper process: handles, heaps, Winsock starts. `releaseFault` is the
// release call made to fail, if any.
inline std::string HelperLeftovers(sim::SimMachine& machine, const std::string& releaseFault = std::string()) {
  std::ostringstream f;
  for (const auto& [kind, n] : machine.core().OpenHandles()) {
    if (!releaseFault.empty() && n == 1) continue;
    f << "open handle left: " << kind << " x" << n << "\n";
  }
  if (machine.catalogs().LiveHeaps() > (releaseFault == "HeapDestroy" ? 1u : 0u)) {
    f << "helper heaps left: " << machine.catalogs().LiveHeaps() << "\n";
  }
  for (int bits : {32, 64}) {
    if (machine.catalogs().WinsockStarts(bits) > (releaseFault == "WSACleanup" ? 1 : 0)) {
      f << "WSAStartup not balanced (" << bits << ")\n";
    }
  }
  return f.str();
}

}  // namespace reltest
