// The sweep engine: given how often each platform operation was called in a fault-free run,
// runs one isolated case per call (and per error code) with that call failing, and gathers
// the findings by text so that one defect reached from many calls reads as one line.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "simulator/core.h"
#include "tests/reliability/fault_codes.h"
#include "tests/reliability/isolated_run.h"

namespace reltest {

struct SweepCase {
  std::string op;
  std::uint64_t nth = 0;
  long code = 0;
  std::string Name() const { return op + "#" + std::to_string(nth) + "=" + std::to_string(code); }
};

struct SweepResult {
  std::size_t calls = 0;       // platform calls of the fault-free run
  std::size_t operations = 0;  // distinct operations among them
  std::size_t runs = 0;        // faulted runs made
  std::map<std::string, std::vector<std::string>> findings;  // finding -> cases

  std::string Report() const {
    std::ostringstream out;
    for (const auto& [finding, where] : findings) {
      out << finding << "\n    in " << where.size() << " case(s): ";
      for (std::size_t i = 0; i < where.size() && i < 8; ++i) out << where[i] << " ";
      out << "\n";
    }
    return out.str();
  }
};

// Calls per operation of a recorded run.
inline std::map<std::string, std::uint64_t> CountCalls(const sim::SimCore& core) {
  std::map<std::string, std::uint64_t> counts;
  for (const auto& c : core.Calls()) ++counts[c.op];
  return counts;
}

// ZEL_SWEEP_QUICK=1 sweeps the first error code of each operation only; so does a sweep under
// AddressSanitizer (its leak-checked runs are about twenty times slower) unless ZEL_SWEEP_FULL
// asks for everything.
inline bool QuickSweep() {
  if (std::getenv("ZEL_SWEEP_FULL") != nullptr) return false;
#if ZEL_REL_ASAN
  return true;
#else
  return std::getenv("ZEL_SWEEP_QUICK") != nullptr;
#endif
}

// A finding already reported to the owner of the code at fault, for the cases listed.
struct KnownOpen {
  std::string finding;
  std::vector<std::string> cases;
};

// Removes the known findings (for exactly their listed cases) from `result` and describes them.
inline std::string TakeKnownOpen(SweepResult* result, const std::vector<KnownOpen>& known) {
  std::ostringstream out;
  for (const KnownOpen& k : known) {
    auto it = result->findings.find(k.finding);
    if (it == result->findings.end()) continue;
    std::vector<std::string> rest;
    for (const auto& c : it->second) {
      bool listed = false;
      for (const auto& l : k.cases) listed = listed || l == c;
      if (listed) {
        out << "    " << k.finding << " (" << c << ")\n";
      } else {
        rest.push_back(c);
      }
    }
    if (rest.empty()) {
      result->findings.erase(it);
    } else {
      it->second = rest;
    }
  }
  return out.str();
}

// The sampling stride: `fallback`, or `underSanitizer` under AddressSanitizer (whose runs with
// their leak check are about twenty times slower), unless ZEL_SWEEP_FULL asks for every call.
inline std::uint64_t SweepStride(std::uint64_t fallback, std::uint64_t underSanitizer) {
  if (std::getenv("ZEL_SWEEP_FULL") != nullptr) return 1;
#if ZEL_REL_ASAN
  return underSanitizer;
#else
  (void)underSanitizer;
  return fallback;
#endif
}

// Runs every case; `runCase` executes in a child process and returns its findings, one per
// line ("" for none). `stride` above 1 samples: every stride-th call of an operation, plus its
// first and last three calls (first and last one under AddressSanitizer; deterministic).
inline SweepResult Sweep(const std::map<std::string, std::uint64_t>& counts,
                         const std::function<std::string(const SweepCase&)>& runCase,
                         std::uint64_t stride = 1) {
  SweepResult result;
  result.operations = counts.size();
#if ZEL_REL_ASAN
  const std::uint64_t edge = std::getenv("ZEL_SWEEP_FULL") != nullptr ? 3 : 1;
#else
  const std::uint64_t edge = 3;
#endif
  for (const auto& [op, count] : counts) {
    result.calls += count;
    for (long code : CodesFor(op, !QuickSweep())) {
      for (std::uint64_t n = 1; n <= count; ++n) {
        bool take = stride <= 1 || n <= edge || n + edge > count || n % stride == 0;
        if (!take) continue;
        SweepCase c{op, n, code};
        ++result.runs;
        std::string text = RunIsolated([&] { return runCase(c); });
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
          if (!line.empty()) result.findings[line].push_back(c.Name());
        }
      }
    }
  }
  return result;
}

}  // namespace reltest
