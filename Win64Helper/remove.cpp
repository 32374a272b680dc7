// Removal of one LSP (or of the orphaned chain entries) from one catalog, repairing the chains
// of the LSPs stacked on it in place or by reinstalling them.
#include "Win64Helper/remove.h"

#include <cstring>
#include <string>

#include "Win64Helper/catalog.h"
#include "Win64Helper/heap.h"
#include "Win64Helper/install.h"
#include "Win64Helper/log.h"
#include "Win64Helper/os/platform.h"

namespace HELPER_NS {

FARPROC updateProviderFunction = nullptr;
FARPROC updateProvider32Function = nullptr;

namespace {

// Besides the name asked for, every removal accepts the product's two older LSP names.
const char16_t* const kOlderNames[] = {u"Zel Tovrin LSP", u"RODADAD_URORAVUZ"};

bool MatchesName(const WSAPROTOCOL_INFOW& entry, const std::u16string& wanted) {
  std::u16string name = ProtocolName(entry);
  if (EqualNoCaseAscii(name, wanted)) return true;
  for (const char16_t* older : kOlderNames) {
    if (EqualNoCaseAscii(name, older)) return true;
  }
  return false;
}

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

bool SameEntry(const WSAPROTOCOL_INFOW& a, const WSAPROTOCOL_INFOW& b) {
  return a.dwCatalogEntryId == b.dwCatalogEntryId && SameGuid(a.ProviderId, b.ProviderId) &&
         ProtocolName(a) == ProtocolName(b);
}

// True when every entry of the copy installed under `guid` belongs to `lsp`: one of its
// layered entries or, with `hiddenToo`, its hidden entry. Deinstalling a GUID removes every
// entry that carries it, so a GUID that also covers other entries is left alone.
bool GuidBelongsTo(const WSAPROTOCOL_INFOW* copy, int count, const GUID& guid,
                   const LspRecord& lsp, bool hiddenToo) {
  for (int i = 0; i < count; ++i) {
    if (!SameGuid(copy[i].ProviderId, guid)) continue;
    bool own = hiddenToo && !lsp.isOrphanSet && copy[i].ProtocolChain.ChainLen == 0 &&
               SameEntry(copy[i], lsp.hiddenEntry);
    for (int k = 0; k < lsp.layeredCount && !own; ++k) {
      own = SameEntry(copy[i], lsp.layeredEntries[k]);
    }
    if (!own) return false;
  }
  return true;
}

// Whether a dependant's edited chains can be written back without harm: a dependant whose
// DLL path could not be read would get an empty one, and on the reinstall path a GUID that
// also covers entries outside the dependant's chain entries (its hidden entry, another
// provider) would take those entries away for good.
bool CanRewrite(int catalog, const LspRecord& dependant, const WSAPROTOCOL_INFOW* copy,
                int count, bool reinstall) {
#if ZEL_HELPER_64
  // InstallProvider cannot write the 32-bit catalog alone from a 64-bit process: a dependant
  // deinstalled there could never come back.
  if (reinstall && catalog == kCatalog32) {
    LogError("RemoveProvider: LSP %d cannot be reinstalled in the 32-bit catalog from a 64-bit "
             "process; its chains are not rewritten!\r\n",
             dependant.hiddenEntry.dwCatalogEntryId);
    return false;
  }
#else
  (void)catalog;
#endif
  if (dependant.dllPath[0] == 0) {
    LogError("RemoveProvider: DLL path of LSP %d is unknown; its chains are not rewritten!\r\n",
             dependant.hiddenEntry.dwCatalogEntryId);
    return false;
  }
  for (int g = 0; reinstall && g < dependant.guidCount; ++g) {
    if (GuidBelongsTo(copy, count, dependant.providerGuids[g], dependant, false)) continue;
    LogError("RemoveProvider: Provider GUID %s of LSP %d also names other entries; its chains "
             "are not rewritten!\r\n",
             FormatGuidText(dependant.providerGuids[g]), dependant.hiddenEntry.dwCatalogEntryId);
    return false;
  }
  return true;
}

void RemoveIdFromDependant(LspRecord& dependant, DWORD id) {
  for (int k = 0; k < dependant.layeredCount; ++k) {
    WSAPROTOCOL_INFOW& entry = dependant.layeredEntries[k];
    if (!ChainContainsId(&entry, id)) continue;
    LogInfo("Removing ID %d from layered chain %d: %ws\r\n", id, entry.dwCatalogEntryId,
            ProtocolName(entry));
    if (RemoveIdFromChain(&entry, id)) {
      dependant.chainChanged[k] = 1;
      // A damaged chain may name the ID more than once: no mention of it may stay.
      while (RemoveIdFromChain(&entry, id)) {
      }
    } else {
      LogInfo("RemoveProvider: ID not found in chain!\r\n");
    }
  }
}

// Whether the catalog holds an entry installed under `guid` (a failed read counts as yes:
// nothing is claimed lost on a guess).
bool GuidInstalled(int catalog, const GUID& guid) {
  int count = 0;
  WSAPROTOCOL_INFOW* copy = EnumerateProviders(catalog, &count);
  if (copy == nullptr) return true;
  bool found = FindEntryByGuid(copy, count, &guid) != nullptr;
  ReleaseCatalog(copy);
  return found;
}

// Installs a dependant's entries under one of its GUIDs with their edited chains. When that
// fails, the entries as they were before the removal (`original`, chains still through the
// LSP being removed) are installed instead, so that nothing of the dependant is lost; the
// LSP must then stay. Returns true when the LSP may still be removed.
bool ReinstallGuid(int catalog, LspRecord& dependant, const LspRecord& original, const GUID& guid,
                   WSAPROTOCOL_INFOW* buffer, int capacity) {
  int collected = capacity;
  if (CollectEntriesByGuid(buffer, &collected, &dependant, &guid) != 0) return true;
  if (InstallProvider(catalog, &guid, dependant.dllPath, buffer, collected) == 0) return true;
  const DWORD id = dependant.hiddenEntry.dwCatalogEntryId;
  if (GuidInstalled(catalog, guid)) {
    // Its old entries were never deinstalled; they still chain through the LSP.
    LogError("RemoveProvider: LSP %d keeps its entries under GUID %s unchanged!\r\n", id,
             FormatGuidText(guid));
    return false;
  }
  LogError("RemoveProvider: LSP %d could not be reinstalled with its edited chains; its "
           "original entries under GUID %s are put back!\r\n",
           id, FormatGuidText(guid));
  for (int k = 0; k < dependant.layeredCount; ++k) {
    if (!SameGuid(dependant.layeredEntries[k].ProviderId, guid)) continue;
    dependant.layeredEntries[k] = original.layeredEntries[k];
    dependant.layeredEntries[k].dwProviderReserved = 0;
  }
  collected = capacity;
  if (CollectEntriesByGuid(buffer, &collected, &dependant, &guid) != 0 ||
      InstallProvider(catalog, &guid, dependant.dllPath, buffer, collected) != 0) {
    LogError("RemoveProvider: LSP %d could not be reinstalled; its entries under GUID %s are "
             "lost!\r\n",
             id, FormatGuidText(guid));
  }
  return false;
}

// The reinstall path: every dependant's GUIDs are deinstalled, then each dependant (last
// first) is installed again with its edited chains, its new catalog IDs are learnt, and the
// catalog order of before the removal is written back with the new IDs in the old places.
// `originals` holds each dependant's entries as they were before their chains were edited.
// Returns 0, 1 when a dependant had to be put back with its original chains (the LSP must
// then stay installed), or -1 when nothing was changed.
int ReinstallDependants(int catalog, LspRecord* map, int mapCount, const LspRecord& found,
                        const bool* rewrite, LspRecord* originals, WSAPROTOCOL_INFOW* copy,
                        int count, DWORD* order) {
  int error = 0;
  int capacity = GetMaxLayeredCount(map, mapCount);
  WSAPROTOCOL_INFOW* buffer = LspAllocArray<WSAPROTOCOL_INFOW>(capacity, &error);
  if (buffer == nullptr) {
    LogError("RemoveProvider: LspAlloc failed: %d\r\n", error);
    return -1;
  }
  bool removable = true;
  for (int d = 0; d < found.dependentCount; ++d) {
    LspRecord& dependant = map[found.dependents[d]];
    if (!rewrite[d]) continue;
    // dwProviderReserved carries the new catalog ID of a reinstalled entry; 0 means none.
    for (int k = 0; k < dependant.layeredCount; ++k) {
      dependant.layeredEntries[k].dwProviderReserved = 0;
    }
    for (int g = 0; g < dependant.guidCount; ++g) {
      DeinstallProvider(catalog, &dependant.providerGuids[g]);
    }
  }
  for (int d = found.dependentCount - 1; d >= 0; --d) {
    LspRecord& dependant = map[found.dependents[d]];
    if (!rewrite[d]) continue;
    for (int g = 0; g < dependant.guidCount; ++g) {
      if (!ReinstallGuid(catalog, dependant, originals[d], dependant.providerGuids[g], buffer,
                         capacity)) {
        removable = false;
      }
    }
    DWORD byteLength = static_cast<DWORD>(count) * sizeof(WSAPROTOCOL_INFOW);
    int fresh = EnumerateProvidersExisting(catalog, copy, &byteLength);
    if (fresh == SOCKET_ERROR) {
      LogError("RemoveProvider: EnumerateProvidersExisting failed: %d\r\n",
               hos::Sys().GetLastError());
      fresh = 0;
    }
    if (fresh > count) fresh = count;
    MapReinstalledEntries(&dependant, copy, fresh);
    RenumberCatalogOrder(&dependant, order, count);
    for (int p = d - 1; p >= 0; --p) {
      LogInfo("Updating IDs for index %d\r\n", found.dependents[p]);
      for (int k = 0; k < dependant.layeredCount; ++k) {
        const WSAPROTOCOL_INFOW& entry = dependant.layeredEntries[k];
        if (entry.dwProviderReserved == 0) continue;
        RenumberChainEntries(&map[found.dependents[p]], entry.dwCatalogEntryId,
                             entry.dwProviderReserved);
        RenumberChainEntries(&originals[p], entry.dwCatalogEntryId, entry.dwProviderReserved);
      }
    }
  }
  if (WriteProviderOrder(catalog, order, count, &error) == -1) {
    LogError("RemoveProvider: WriteProviderOrder failed: %d\r\n", error);
  }
  LspRelease(buffer);
  return removable ? 0 : 1;
}

// Copies of the dependants' records with their entries as they are now, one per dependant
// in `dependents` order; null when memory runs out.
LspRecord* SaveDependants(const LspRecord* map, const LspRecord& found,
                          WSAPROTOCOL_INFOW** entries, int* error) {
  int total = 0;
  for (int d = 0; d < found.dependentCount; ++d) total += map[found.dependents[d]].layeredCount;
  *entries = LspAllocArray<WSAPROTOCOL_INFOW>(static_cast<std::size_t>(total) + 1, error);
  if (*entries == nullptr) return nullptr;
  LspRecord* saved =
      LspAllocArray<LspRecord>(static_cast<std::size_t>(found.dependentCount) + 1, error);
  if (saved == nullptr) {
    LspRelease(*entries);
    *entries = nullptr;
    return nullptr;
  }
  int next = 0;
  for (int d = 0; d < found.dependentCount; ++d) {
    const LspRecord& dependant = map[found.dependents[d]];
    saved[d].layeredEntries = *entries + next;
    saved[d].layeredCount = dependant.layeredCount;
    for (int k = 0; k < dependant.layeredCount; ++k) {
      saved[d].layeredEntries[k] = dependant.layeredEntries[k];
    }
    next += dependant.layeredCount;
  }
  return saved;
}

}  // namespace

int RemoveProvider(int catalog, const char* name) {
  int count = 0;
  int error = 0;
  WSAPROTOCOL_INFOW* copy = EnumerateProviders(catalog, &count);
  if (copy == nullptr) {
    LogError("RemoveProvider: Unable to enumerate catalog!\r\n");
    return -1;
  }
  DWORD* order = LspAllocArray<DWORD>(count, &error);
  if (order == nullptr) {
    LogError("RemoveProvider: LspAlloc failed: %d\r\n", error);
    ReleaseCatalog(copy);
    return -1;
  }
  char16_t wide[WSAPROTOCOL_LEN + 1] = {};
  if (hos::Sys().MultiByteToWideChar(CP_ACP, 0, name, -1, wide, WSAPROTOCOL_LEN + 1) == 0) {
    LogError("InstallLsp: MultiByteToWideChar failed to convert '%s'; Error = %d\r\n", name,
             hos::Sys().GetLastError());
    LspRelease(order);
    ReleaseCatalog(copy);
    return -1;
  }
  wide[WSAPROTOCOL_LEN] = 0;
  const std::u16string wanted(wide);
  for (int i = 0; i < count; ++i) order[i] = copy[i].dwCatalogEntryId;

  int mapCount = 0;
  bool complete = false;
  LspRecord* map = BuildLspMap(copy, count, &mapCount, &complete);
  // A map built only in part knows no dependants: removing from it would leave their chains
  // naming deleted entries.
  if (map == nullptr || !complete) {
    LogError("RemoveProvider: Unable to build LSP map!\r\n");
    ReleaseLspMap(map, mapCount);
    LspRelease(order);
    ReleaseCatalog(copy);
    return -1;
  }

  int found = -1;
  for (int i = 0; i < mapCount && found < 0; ++i) {
    const LspRecord& lsp = map[i];
    if (MatchesName(lsp.hiddenEntry, wanted)) {
      found = i;
      break;
    }
    for (int k = 0; k < lsp.layeredCount; ++k) {
      const WSAPROTOCOL_INFOW& entry = lsp.layeredEntries[k];
      if (!MatchesName(entry, wanted)) continue;
      found = i;
      if (lsp.isOrphanSet) {
        LogInfo("Catalog ID %d is one of %d orphaned protocol entries.\r\n"
                "These entries could be causing serious problems and\r\n"
                "will be removed. The following providers are to be\r\n"
                "deleted:\r\n",
                entry.dwCatalogEntryId, lsp.layeredCount);
        for (int o = 0; o < lsp.layeredCount; ++o) {
          LogInfo("   %d: %ws\r\n", lsp.layeredEntries[o].dwCatalogEntryId,
                  ProtocolName(lsp.layeredEntries[o]));
        }
      } else {
        LogInfo("Catalog ID %d is a layered protocol entry and not the hidden\r\n"
                "provider representing the entire LSP. The LSP which owns this\r\n"
                "provider is ID %d (%ws). This entire LSP will be removed!\r\n",
                entry.dwCatalogEntryId, lsp.hiddenEntry.dwCatalogEntryId,
                ProtocolName(lsp.hiddenEntry));
      }
      break;
    }
  }
  if (found < 0) {
    LogError("Error! Invalid Winsock catalog ID supplied: %d\r\n", 0);
    ReleaseLspMap(map, mapCount);
    LspRelease(order);
    ReleaseCatalog(copy);
    return -1;
  }
  LspRecord& lsp = map[found];

  LogInfo("Removing the following LSP entries:\r\n");
  if (lsp.isOrphanSet) {
    LogInfo("Orphaned LSP protocol chain entries:\r\n");
  } else {
    LogInfo("LSP Hidden ID: %6d Name %ws\r\n", lsp.hiddenEntry.dwCatalogEntryId,
            ProtocolName(lsp.hiddenEntry));
  }
  for (int k = 0; k < lsp.layeredCount; ++k) {
    LogInfo("LSP Layer  ID: %6d Name %ws\r\n", lsp.layeredEntries[k].dwCatalogEntryId,
            ProtocolName(lsp.layeredEntries[k]));
  }

  // Which of the LSP's GUIDs may be deinstalled, judged on the catalog as it was read (the
  // reinstall path reuses the copy's buffer), and which dependants may be written back.
  bool* guidIsOwn = LspAllocArray<bool>(static_cast<std::size_t>(lsp.guidCount) + 1, &error);
  bool* rewrite = guidIsOwn != nullptr
                      ? LspAllocArray<bool>(static_cast<std::size_t>(lsp.dependentCount) + 1, &error)
                      : nullptr;
  if (rewrite == nullptr) {
    LspRelease(guidIsOwn);
    LogError("RemoveProvider: LspAlloc failed: %d\r\n", error);
    ReleaseLspMap(map, mapCount);
    LspRelease(order);
    ReleaseCatalog(copy);
    return -1;
  }
  for (int g = 0; g < lsp.guidCount; ++g) {
    guidIsOwn[g] = GuidBelongsTo(copy, count, lsp.providerGuids[g], lsp, true);
  }
  guidIsOwn[lsp.guidCount] = GuidBelongsTo(copy, count, lsp.hiddenEntry.ProviderId, lsp, true);
  const bool inPlace = updateProviderFunction != nullptr;

  // Removing the LSP must not break the catalog: when one of its GUIDs also names another
  // provider's entries, or a dependant's chains cannot be written back, deleting it would leave
  // chains that name deleted entries. Then nothing is changed and the LSP stays installed.
  bool safe = true;
  for (int g = 0; g <= lsp.guidCount; ++g) {
    if (guidIsOwn[g]) continue;
    const GUID& guid = g < lsp.guidCount ? lsp.providerGuids[g] : lsp.hiddenEntry.ProviderId;
    LogError("RemoveProvider: Provider GUID %s also names entries of another provider!\r\n",
             FormatGuidText(guid));
    safe = false;
  }
  for (int d = 0; d < lsp.dependentCount; ++d) {
    rewrite[d] = CanRewrite(catalog, map[lsp.dependents[d]], copy, count, !inPlace);
    safe = safe && rewrite[d];
  }

  int result = 0;
  LspRecord* originals = nullptr;
  WSAPROTOCOL_INFOW* originalEntries = nullptr;
  if (!safe) {
    LogError("RemoveProvider: The LSP is left installed; removing it would break the Winsock "
             "catalog!\r\n");
    result = -1;
  } else if (lsp.dependentCount > 0 && !inPlace &&
             (originals = SaveDependants(map, lsp, &originalEntries, &error)) == nullptr) {
    LogError("RemoveProvider: LspAlloc failed: %d\r\n", error);
    result = -1;
  } else if (lsp.dependentCount > 0) {
    LogInfo("Other LSPs are dependent on this one! Additional cleanup is required..\r\n");
    for (int d = 0; d < lsp.dependentCount; ++d) {
      LspRecord& dependant = map[lsp.dependents[d]];
      LogInfo("Fixing LSP index %d: %ws\r\n", dependant.hiddenEntry.dwCatalogEntryId,
              ProtocolName(dependant.hiddenEntry));
      RemoveIdFromDependant(dependant, lsp.hiddenEntry.dwCatalogEntryId);
      for (int l = 0; l < lsp.layeredCount; ++l) {
        RemoveIdFromDependant(dependant, lsp.layeredEntries[l].dwCatalogEntryId);
      }
    }
    // A chain that could not be written back still names the LSP's entries: the LSP stays,
    // and the chains that were written back merely pass it by.
    bool removable = true;
    if (inPlace) {
      for (int d = 0; d < lsp.dependentCount; ++d) {
        LspRecord& dependant = map[lsp.dependents[d]];
        for (int k = 0; k < dependant.layeredCount; ++k) {
          if (dependant.chainChanged[k] != 1) continue;
          WSAPROTOCOL_INFOW& entry = dependant.layeredEntries[k];
          if (UpdateProvider(catalog, &entry.ProviderId, dependant.dllPath, &entry, 1, &error) ==
              SOCKET_ERROR) {
            removable = false;
          }
        }
      }
    } else {
      int rewritten =
          ReinstallDependants(catalog, map, mapCount, lsp, rewrite, originals, copy, count, order);
      if (rewritten == -1) result = -1;
      removable = rewritten == 0;
    }
    if (result == 0 && !removable) {
      LogError("RemoveProvider: The LSP is left installed; removing it would break the Winsock "
               "catalog!\r\n");
      result = -1;
    }
  }

  if (result == 0) {
    for (int g = 0; g <= lsp.guidCount; ++g) {
      DeinstallProvider(catalog, g < lsp.guidCount ? &lsp.providerGuids[g]
                                                    : &lsp.hiddenEntry.ProviderId);
    }
  }

  LspRelease(originals);
  LspRelease(originalEntries);
  LspRelease(rewrite);
  LspRelease(guidIsOwn);
  ReleaseLspMap(map, mapCount);
  LspRelease(order);
  ReleaseCatalog(copy);
  return result;
}

int DeinstallProvider(int catalog, const GUID* guid) {
  auto& cat = hos::Cat();
  int error = 0;
#if ZEL_HELPER_64
  if (catalog == kBothCatalogs || catalog == kCatalog64) {
    if (cat.WSCDeinstallProvider(guid, &error) == SOCKET_ERROR) {
      LogError("DeinstallProvider: WSCDeinstallProvider failed: %d\r\n", error);
    }
  }
  if (catalog != kCatalog64) {
    error = 0;
    if (cat.WSCDeinstallProvider32(guid, &error) == SOCKET_ERROR) {
      LogError("DeinstallProvider: WSCDeinstallProvider32 failed: %d\r\n", error);
    }
  }
  return 0;
#else
  if (catalog == kCatalog32) {
    if (cat.WSCDeinstallProvider(guid, &error) == SOCKET_ERROR) {
      LogError("DeinstallProvider: WSCDeinstallProvider failed: %d\r\n", error);
    }
    return 0;
  }
  LogError("Unable to remove providers in 64-bit catalog from 32-bit process!\r\n");
  return -1;
#endif
}

int InstallProvider(int catalog, const GUID* guid, const char16_t* dllPath,
                    const WSAPROTOCOL_INFOW* entries, int count) {
  auto& cat = hos::Cat();
  int error = 0;
  int result = 0;
#if ZEL_HELPER_64
  if (catalog == kCatalog32) {
    LogError("InstallProvider: Error! It is not possible to install only in 32-bit catalog from "
             "64-bit process!\r\n");
    return -1;
  }
  if (catalog == kCatalog64) {
    result = cat.WSCInstallProvider(guid, dllPath, entries, static_cast<DWORD>(count), &error);
  } else {
    result = cat.WSCInstallProvider64_32(guid, dllPath, entries, static_cast<DWORD>(count), &error);
  }
#else
  if (catalog != kCatalog32) {
    LogError("InstallProvider: Error! It is not possible to install into the 64-bit catalog from "
             "a 32-bit process!\r\n");
    return -1;
  }
  if (debugLevel >= 4) {
    LogInfo("WSCInstallProvider: guid: '%s' path: '%S', provider count %d\r\n",
            FormatGuidText(*guid), dllPath, count);
  }
  result = cat.WSCInstallProvider(guid, dllPath, entries, static_cast<DWORD>(count), &error);
#endif
  if (result == SOCKET_ERROR) {
    LogError("InstallProvider: WSCInstallProvider* failed: %d\r\n", error);
    return -1;
  }
  int copyCount = 0;
  WSAPROTOCOL_INFOW* copy = EnumerateProviders(catalog, &copyCount);
  if (copy == nullptr) {
    LogError("InstallProvider: EnumerateProviders failed!\r\n");
    return 0;
  }
  if (WSAPROTOCOL_INFOW* entry = FindEntryByGuid(copy, copyCount, guid)) {
    LogInfo("Installed: [%4d] %S\r\n", entry->dwCatalogEntryId, ProtocolName(*entry));
  }
  ReleaseCatalog(copy);
  return 0;
}

int UpdateProvider(int catalog, const GUID* guid, const char16_t* dllPath,
                   const WSAPROTOCOL_INFOW* entries, int count, int* errorCode) {
  FARPROC function = nullptr;
#if ZEL_HELPER_64
  if (catalog == kCatalog64) function = updateProviderFunction;
  if (catalog == kCatalog32) function = updateProvider32Function;
#else
  if (catalog == kCatalog32) {
    function = updateProviderFunction;
  } else {
    LogError("UpdateProvider: Unable to manipulate 64-bit catalog from a 32-bit process\r\n");
  }
#endif
  int result = SOCKET_ERROR;
  if (function != nullptr) {
    result = hos::Cat().InvokeWSCUpdateProvider(function, guid, dllPath, entries,
                                                static_cast<DWORD>(count), errorCode);
  }
  if (result == SOCKET_ERROR) {
    LogError("UpdateProvider: WSCUpdateProvider failed: %d\r\n", *errorCode);
  }
  return result;
}

int WriteProviderOrder(int catalog, DWORD* ids, int count, int* errorCode) {
  int result = 0;
#if ZEL_HELPER_64
  if (catalog == kCatalog32) {
    result = hos::Cat().WSCWriteProviderOrder32(ids, static_cast<DWORD>(count));
  } else if (catalog == kCatalog64) {
    result = hos::Cat().WSCWriteProviderOrder(ids, static_cast<DWORD>(count));
  } else {
    return 0;
  }
#else
  if (catalog != kCatalog32) {
    LogError("WriteProviderOrder: Unable to manipulate 64-bit catalog from a 32-bit process\r\n");
    return 0;
  }
  result = hos::Cat().WSCWriteProviderOrder(ids, static_cast<DWORD>(count));
#endif
  if (result != 0) {
    *errorCode = result;
    LogError("WriteProviderOrder: WSCWriteProviderOrder failed: %d\r\n", result);
    return -1;
  }
  return 0;
}

int RemoveIdFromChain(WSAPROTOCOL_INFOW* entry, DWORD id) {
  int n = ChainPositions(*entry);
  DWORD* chain = entry->ProtocolChain.ChainEntries;
  for (int i = 0; i < n; ++i) {
    if (chain[i] != id) continue;
    for (int k = i; k + 1 < n; ++k) chain[k] = chain[k + 1];
    chain[n - 1] = 0;
    entry->ProtocolChain.ChainLen = n - 1;
    return 1;
  }
  return 0;
}

void RenumberChainEntries(LspRecord* record, DWORD oldId, DWORD newId) {
  for (int k = 0; k < record->layeredCount; ++k) {
    WSAPROTOCOL_INFOW& entry = record->layeredEntries[k];
    int n = ChainPositions(entry);
    for (int i = 0; i < n; ++i) {
      if (entry.ProtocolChain.ChainEntries[i] == oldId) entry.ProtocolChain.ChainEntries[i] = newId;
    }
  }
}

bool ProtocolInfoMatches(const WSAPROTOCOL_INFOW& a, const WSAPROTOCOL_INFOW& b) {
  return SameGuid(a.ProviderId, b.ProviderId) && a.dwServiceFlags1 == b.dwServiceFlags1 &&
         a.dwServiceFlags2 == b.dwServiceFlags2 && a.dwServiceFlags3 == b.dwServiceFlags3 &&
         a.dwServiceFlags4 == b.dwServiceFlags4 &&
         a.ProtocolChain.ChainLen == b.ProtocolChain.ChainLen && a.iVersion == b.iVersion &&
         a.iAddressFamily == b.iAddressFamily && a.iMaxSockAddr == b.iMaxSockAddr &&
         a.iMinSockAddr == b.iMinSockAddr && a.iSocketType == b.iSocketType &&
         a.iProtocol == b.iProtocol && a.iProtocolMaxOffset == b.iProtocolMaxOffset &&
         a.iNetworkByteOrder == b.iNetworkByteOrder && a.iSecurityScheme == b.iSecurityScheme &&
         a.dwMessageSize == b.dwMessageSize;
}

void MapReinstalledEntries(LspRecord* record, const WSAPROTOCOL_INFOW* copy, int count) {
  for (int k = 0; k < record->layeredCount; ++k) {
    WSAPROTOCOL_INFOW& entry = record->layeredEntries[k];
    for (int i = 0; i < count; ++i) {
      if (!ProtocolInfoMatches(entry, copy[i])) continue;
      entry.dwProviderReserved = copy[i].dwCatalogEntryId;
      LogInfo("Mapped old %d to new %d\r\n", entry.dwCatalogEntryId, copy[i].dwCatalogEntryId);
      break;
    }
  }
}

void RenumberCatalogOrder(const LspRecord* record, DWORD* ids, int count) {
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < record->layeredCount; ++k) {
      const WSAPROTOCOL_INFOW& entry = record->layeredEntries[k];
      if (entry.dwProviderReserved != 0 && ids[i] == entry.dwCatalogEntryId) {
        ids[i] = entry.dwProviderReserved;
        break;
      }
    }
  }
}

int CollectEntriesByGuid(WSAPROTOCOL_INFOW* buffer, int* capacity, const LspRecord* record,
                         const GUID* guid) {
  int needed = 0;
  for (int k = 0; k < record->layeredCount; ++k) {
    if (SameGuid(record->layeredEntries[k].ProviderId, *guid)) ++needed;
  }
  if (needed > *capacity) {
    *capacity = needed;
    return -1;
  }
  int n = 0;
  for (int k = 0; k < record->layeredCount; ++k) {
    if (SameGuid(record->layeredEntries[k].ProviderId, *guid)) buffer[n++] = record->layeredEntries[k];
  }
  *capacity = n;
  return 0;
}

int GetMaxLayeredCount(const LspRecord* map, int mapCount) {
  int most = 0;
  for (int i = 0; i < mapCount; ++i) {
    if (map[i].layeredCount > most) most = map[i].layeredCount;
  }
  return most;
}

}  // namespace HELPER_NS
