// Cost of building the LSP map and of removing an LSP on large simulated catalogs: 50, 500 and
// 5,000 entries holding 1, 10 and 50 LSPs (half layered over the base providers, half over the
// LSP before them, so that removals repair dependants). Built against the 64-bit helper.
//
//   lsp_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#ifndef HELPER_NS
#define HELPER_NS helper64
#define ZEL_HELPER_64 1
#endif

#include "Win64Helper/catalog.h"
#include "Win64Helper/heap.h"
#include "Win64Helper/helper_main.h"
#include "Win64Helper/log.h"
#include "Win64Helper/lsp_map.h"
#include "Win64Helper/remove.h"
#include "simulator/catalog_sim.h"
#include "simulator/core.h"
#include "simulator/files_sim.h"
#include "simulator/machine.h"

namespace {

std::u16string Number(long i) {
  std::string s = std::to_string(i);
  return std::u16string(s.begin(), s.end());
}

void SetName(WSAPROTOCOL_INFOW& e, const std::u16string& name) {
  std::fill(std::begin(e.szProtocol), std::end(e.szProtocol), 0);
  for (std::size_t i = 0; i < name.size() && i < WSAPROTOCOL_LEN; ++i) e.szProtocol[i] = name[i];
}

GUID Guid(std::uint32_t n) {
  GUID g{};
  g.Data1 = n;
  g.Data2 = 0xBE4C;
  return g;
}

struct Machine {
  sim::SimCore core;
  sim::SimFiles files{core};
  sim::SimCatalogs cats{core, files};
  sim::ScopedHelperPlatform scope{cats.PlatformFor(64)};
  std::vector<WSAPROTOCOL_INFOW> pristine;
  std::map<std::string, std::u16string> paths;
  std::ostringstream sink;
  std::streambuf* saved;

  Machine(long entries, long lsps) {
    core.SetRecording(false);
    files.AddFile(u"C:\\ProgramData\\log\\debug.ini", "[debug]\r\nlevel=0\r\n");
    saved = std::cout.rdbuf(sink.rdbuf());
    HELPER_NS::ResetHelperState();
    HELPER_NS::InitLogging();
    std::uint32_t guid = 1;
    std::vector<DWORD> bases;
    for (int i = 0; i < 4; ++i) {
      WSAPROTOCOL_INFOW e{};
      e.ProtocolChain.ChainLen = 1;
      e.iAddressFamily = i < 2 ? AF_INET : AF_INET6;
      e.iSocketType = 1 + i % 2;
      e.iProtocol = i % 2 ? 17 : 6;
      e.ProviderId = Guid(guid);
      SetName(e, u"Base " + Number(i));
      bases.push_back(cats.AddEntry(64, e, u"mswsock.dll"));
    }
    std::vector<DWORD> under = bases;
    for (long l = 0; l < lsps; ++l) {
      WSAPROTOCOL_INFOW hidden{};
      hidden.ProviderId = Guid(++guid);
      SetName(hidden, l == 0 ? u"Zel Tovrin Control LSP" : u"LSP " + Number(l));
      DWORD hiddenId = cats.AddEntry(64, hidden, u"C:\\lsp" + Number(l) + u".dll");
      const std::vector<DWORD>& over = l % 2 == 1 ? under : bases;
      std::vector<DWORD> chains;
      for (DWORD id : over) {
        WSAPROTOCOL_INFOW e{};
        for (const auto& x : cats.Entries(64)) {
          if (x.dwCatalogEntryId == id) e = x;
        }
        WSAPROTOCOL_INFOW c = e;
        int n = e.ProtocolChain.ChainLen;
        if (n >= MAX_PROTOCOL_CHAIN - 1) continue;
        c.ProtocolChain.ChainEntries[0] = hiddenId;
        c.ProtocolChain.ChainEntries[1] = id;
        for (int k = 1; k < n; ++k) c.ProtocolChain.ChainEntries[k + 1] = e.ProtocolChain.ChainEntries[k];
        c.ProtocolChain.ChainLen = n == 1 ? 2 : n + 1;
        c.ProviderId = Guid(++guid);
        SetName(c, u"LSP " + Number(l) + u" chain");
        chains.push_back(cats.AddEntry(64, c, u"C:\\lsp" + Number(l) + u".dll"));
      }
      under = chains.empty() ? bases : chains;
    }
    long filler = entries - static_cast<long>(cats.Entries(64).size());
    for (long i = 0; i < filler; ++i) {
      WSAPROTOCOL_INFOW e{};
      e.ProtocolChain.ChainLen = 1;
      e.iAddressFamily = AF_IPX;
      e.ProviderId = Guid(++guid);
      SetName(e, u"Other " + Number(i));
      cats.AddEntry(64, e, u"other.dll");
    }
    pristine = cats.Entries(64);
    paths = cats.Paths(64);
  }
  ~Machine() { std::cout.rdbuf(saved); }
  void Restore() {
    cats.Entries(64) = pristine;
    cats.Paths(64) = paths;
  }
};

void BM_BuildLspMap(benchmark::State& state) {
  Machine m(state.range(0), state.range(1));
  int error = 0;
  HELPER_NS::OpenLspHeap(&error);
  int count = 0;
  WSAPROTOCOL_INFOW* copy = HELPER_NS::EnumerateProviders(2, &count);
  for (auto _ : state) {
    int mapCount = 0;
    HELPER_NS::LspRecord* map = HELPER_NS::BuildLspMap(copy, count, &mapCount);
    benchmark::DoNotOptimize(map);
    HELPER_NS::ReleaseLspMap(map, mapCount);
  }
  HELPER_NS::ReleaseCatalog(copy);
  HELPER_NS::CloseLspHeap();
  state.counters["entries"] = static_cast<double>(count);
}

void BM_RemoveProvider(benchmark::State& state) {
  Machine m(state.range(0), state.range(1));
  int error = 0;
  HELPER_NS::OpenLspHeap(&error);
  HMODULE module = HELPER_NS::LoadUpdateProviderFunctions();
  for (auto _ : state) {
    state.PauseTiming();
    m.Restore();
    state.ResumeTiming();
    benchmark::DoNotOptimize(HELPER_NS::RemoveProvider(2, "Zel Tovrin Control LSP"));
  }
  m.cats.PlatformFor(64).system->FreeLibrary(module);
  HELPER_NS::CloseLspHeap();
  state.counters["entries"] = static_cast<double>(m.pristine.size());
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (long entries : {50, 500, 5000}) {
    for (long lsps : {1, 10, 50}) b->Args({entries, lsps});
  }
}

BENCHMARK(BM_BuildLspMap)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoveProvider)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
