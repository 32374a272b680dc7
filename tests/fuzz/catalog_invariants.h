// What a catalog must still satisfy after the helper removed an LSP from it, or installed one:
// checked on arbitrary catalogs by the catalog fuzz target and by the regression tests made
// from its findings.
#pragma once

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/win_types.h"

namespace fuzzsupport {

// A layered entry is sound when its chain starts at a hidden entry, passes only through
// layered entries that belong to an existing LSP (their own chain starts at a hidden entry:
// not orphans) and ends at a base provider. Hidden entries and base providers are sound.
inline bool IsSound(const WSAPROTOCOL_INFOW& e, const std::map<DWORD, int>& chainLen,
                    const std::map<DWORD, DWORD>& owner) {
  int len = e.ProtocolChain.ChainLen;
  if (len < 2) return true;
  if (len > MAX_PROTOCOL_CHAIN) return false;
  for (int k = 0; k < len; ++k) {
    if (!chainLen.count(e.ProtocolChain.ChainEntries[k])) return false;
  }
  for (int k = 1; k + 1 < len; ++k) {
    DWORD id = e.ProtocolChain.ChainEntries[k];
    if (chainLen.at(id) == 0) continue;  // another LSP's hidden entry
    if (chainLen.at(id) < 2) return false;
    auto o = owner.find(id);
    if (o == owner.end() || !chainLen.count(o->second) || chainLen.at(o->second) != 0) return false;
  }
  return chainLen.at(e.ProtocolChain.ChainEntries[0]) == 0 &&
         chainLen.at(e.ProtocolChain.ChainEntries[len - 1]) == 1;
}

// Layered entry ID -> the first ID of its chain (its LSP's hidden entry when it has one).
inline std::map<DWORD, DWORD> Owners(const std::vector<WSAPROTOCOL_INFOW>& catalog) {
  std::map<DWORD, DWORD> out;
  for (const auto& e : catalog) {
    if (e.ProtocolChain.ChainLen >= 2) out[e.dwCatalogEntryId] = e.ProtocolChain.ChainEntries[0];
  }
  return out;
}

inline std::map<DWORD, int> ChainLengths(const std::vector<WSAPROTOCOL_INFOW>& catalog) {
  std::map<DWORD, int> out;
  for (const auto& e : catalog) out[e.dwCatalogEntryId] = e.ProtocolChain.ChainLen;
  return out;
}

// Checks a removal that kept catalog IDs (the in-place path): the removed LSPs (hidden entries
// that went) have no entry left, every entry that was sound is still sound, and the entries
// that stayed keep their relative order. Returns the violations.
inline std::string CheckRemoval(const std::vector<WSAPROTOCOL_INFOW>& before,
                                const std::vector<WSAPROTOCOL_INFOW>& after, bool idsKept) {
  std::ostringstream f;
  auto lenBefore = ChainLengths(before);
  auto lenAfter = ChainLengths(after);
  auto ownerBefore = Owners(before);
  auto ownerAfter = Owners(after);
  std::set<DWORD> removedHidden;
  for (const auto& e : before) {
    if (e.ProtocolChain.ChainLen == 0 && !lenAfter.count(e.dwCatalogEntryId)) removedHidden.insert(e.dwCatalogEntryId);
  }
  std::set<DWORD> soundBefore;
  for (const auto& e : before) {
    if (IsSound(e, lenBefore, ownerBefore)) soundBefore.insert(e.dwCatalogEntryId);
  }
  for (const auto& e : after) {
    int len = e.ProtocolChain.ChainLen;
    if (len >= 2 && len <= MAX_PROTOCOL_CHAIN && removedHidden.count(e.ProtocolChain.ChainEntries[0])) {
      f << "entry " << e.dwCatalogEntryId << " of a removed LSP remains\n";
    }
    if (idsKept && soundBefore.count(e.dwCatalogEntryId) && !IsSound(e, lenAfter, ownerAfter)) {
      f << "entry " << e.dwCatalogEntryId << " was sound and is not any more\n";
    }
  }
  if (idsKept) {
    std::vector<DWORD> order;
    for (const auto& e : before) {
      if (lenAfter.count(e.dwCatalogEntryId)) order.push_back(e.dwCatalogEntryId);
    }
    std::vector<DWORD> now;
    for (const auto& e : after) {
      if (lenBefore.count(e.dwCatalogEntryId)) now.push_back(e.dwCatalogEntryId);
    }
    if (order != now) f << "the remaining entries changed their order\n";
  }
  return f.str();
}

// One line per entry: ID, chain length and chain, GUID's first field, name.
inline std::string DescribeCatalog(const std::vector<WSAPROTOCOL_INFOW>& catalog) {
  std::ostringstream out;
  for (const auto& e : catalog) {
    out << "  " << e.dwCatalogEntryId << " len " << e.ProtocolChain.ChainLen << " [";
    for (int k = 0; k < e.ProtocolChain.ChainLen && k < MAX_PROTOCOL_CHAIN; ++k) {
      out << (k ? " " : "") << e.ProtocolChain.ChainEntries[k];
    }
    out << "] guid " << std::hex << e.ProviderId.Data1 << std::dec << " '";
    for (int k = 0; k < WSAPROTOCOL_LEN && e.szProtocol[k] != 0; ++k) {
      out << static_cast<char>(e.szProtocol[k] < 0x80 ? e.szProtocol[k] : '?');
    }
    out << "'\n";
  }
  return out.str();
}

}  // namespace fuzzsupport
