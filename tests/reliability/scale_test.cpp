// Huge machines: the cleanup and the helper complete on a machine with 10,000 Uninstall
// entries, 5,000 processes, 1,000 services, 50 profiles, a product folder tree of 100,000 files,
// catalogs of 5,000 entries and key trees 200 levels deep; and the registry and file operations
// of a run grow linearly with each of these dimensions (measured from the call counts, printed
// as a table; the check is on call counts, never on time).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iomanip>
#include <sstream>

#include "tests/reliability/cleanup_run.h"
#include "tests/reliability/fault_codes.h"
#include "tests/reliability/helper_run.h"
#include "tests/reliability/machine_generator.h"

namespace {

bool AddedProductTrace(const std::string& line) {
  return reltest::StartsWith(line, "FILE C:\\Users\\user") ||
         reltest::StartsWith(line, "HKLM\\Software\\Wow6432Node\\ZelTovrin\\");
}

// Calls of one run by area.
struct AreaCounts {
  std::uint64_t registry = 0, files = 0, services = 0, processes = 0, catalog = 0;
};

AreaCounts CountByArea(const sim::SimCore& core) {
  AreaCounts a;
  for (const auto& [op, codes] : reltest::FaultCodes()) {
    std::uint64_t n = core.CallCount(op);
    if (op.rfind("Reg", 0) == 0 || op == "SHDeleteKeyW") {
      a.registry += n;
    } else if (op.rfind("Find", 0) == 0 || op.find("File") != std::string::npos || op.find("Directory") != std::string::npos ||
               op.rfind("SHGet", 0) == 0) {
      a.files += n;
    } else if (op.find("Service") != std::string::npos || op == "OpenSCManagerW") {
      a.services += n;
    } else if (op.find("Process") != std::string::npos || op == "CreateToolhelp32Snapshot") {
      a.processes += n;
    } else if (op.rfind("WSC", 0) == 0 || op.rfind("InvokeWSC", 0) == 0) {
      a.catalog += n;
    }
  }
  return a;
}

AreaCounts RunSized(const reltest::MachineSize& size) {
  auto m = reltest::FullMachine();
  reltest::AddBulk(*m, size);
  m->core().SetRecording(false);
  reltest::CleanupOutcome run = reltest::RunCleanupProgram(*m, {});
  EXPECT_EQ(run.exitCode, 0);
  return CountByArea(m->core());
}

struct Dimension {
  const char* name;
  std::size_t base;
  std::size_t reltest::MachineSize::*field;
};

TEST(ScaleGrowth, RegistryAndFileOperationsGrowLinearlyWithTheMachine) {
  const Dimension dims[] = {
      {"Uninstall entries", 500, &reltest::MachineSize::uninstallEntries},
      {"processes", 250, &reltest::MachineSize::processes},
      {"services", 100, &reltest::MachineSize::services},
      {"profiles", 5, &reltest::MachineSize::profiles},
      {"product files", 2000, &reltest::MachineSize::productFiles},
      {"catalog entries", 150, &reltest::MachineSize::catalogEntries},
      {"key depth", 50, nullptr},
  };
  std::ostringstream table;
  table << "| dimension | size | registry calls | file calls | service calls | process calls | catalog calls |\n"
        << "|---|---|---|---|---|---|---|\n";
  for (const Dimension& d : dims) {
    AreaCounts at[3];
    for (int k = 0; k < 3; ++k) {
      reltest::MachineSize size;
      if (d.field != nullptr) {
        size.*(d.field) = d.base << k;  // 1x, 2x, 4x
      } else {
        size.keyDepth = static_cast<int>(d.base << k);
      }
      at[k] = RunSized(size);
      table << "| " << d.name << " | " << (d.base << k) << " | " << at[k].registry << " | " << at[k].files << " | "
            << at[k].services << " | " << at[k].processes << " | " << at[k].catalog << " |\n";
    }
    // Linear: the step from 2x to 4x adds twice what the step from 1x to 2x added (within 2%
    // and a few calls for the fixed part of the run).
    auto linear = [&](std::uint64_t AreaCounts::*area) {
      double first = static_cast<double>(at[1].*area) - static_cast<double>(at[0].*area);
      double second = static_cast<double>(at[2].*area) - static_cast<double>(at[1].*area);
      return std::abs(second - 2 * first) <= 0.02 * std::abs(2 * first) + 8;
    };
    EXPECT_TRUE(linear(&AreaCounts::registry)) << d.name;
    EXPECT_TRUE(linear(&AreaCounts::files)) << d.name;
    EXPECT_TRUE(linear(&AreaCounts::services)) << d.name;
    EXPECT_TRUE(linear(&AreaCounts::processes)) << d.name;
    EXPECT_TRUE(linear(&AreaCounts::catalog)) << d.name;
  }
  std::cout << "Platform calls of one cleanup run by machine size:\n" << table.str();
}

// The full sizes, all on one machine, divided by ZEL_HUGE_SCALE: 10 unless set, so that the
// default test run stays quick; ZEL_HUGE_SCALE=1 runs the full sizes (about a minute in a
// Debug build).
reltest::MachineSize HugeSize() {
  std::size_t div = 10;
  if (const char* s = std::getenv("ZEL_HUGE_SCALE")) div = std::max<std::size_t>(1, std::strtoul(s, nullptr, 10));
  reltest::MachineSize size;
  size.uninstallEntries = 10000 / div;
  size.processes = 5000 / div;
  size.services = 1000 / div;
  size.profiles = 50 / div;
  size.productFiles = 100000 / div;
  size.catalogEntries = 5000 / div;
  size.keyDepth = 200;
  return size;
}

TEST(HugeMachine, TheCleanupCompletesAndRemovesOnlyTheProduct) {
  auto m = reltest::FullMachine();
  reltest::MachineSize size = HugeSize();
  reltest::AddBulk(*m, size);
  m->core().SetRecording(false);
  std::set<std::string> before = reltest::Flatten(m->Save());
  reltest::CleanupOutcome run = reltest::RunCleanupProgram(*m, {"/c"});
  EXPECT_EQ(reltest::CheckCleanupRun(*m, run, before, m->Save(), true, std::string(), AddedProductTrace), "");
  EXPECT_FALSE(m->files().Exists(u"C:\\Program Files (x86)\\ZelTovrin"));
  EXPECT_EQ(m->processes().Table().size(), 3u + size.processes);
  AreaCounts a = CountByArea(m->core());
  std::cout << "Huge machine run: " << a.registry << " registry, " << a.files << " file, " << a.services
            << " service, " << a.processes << " process, " << a.catalog << " catalog calls\n";
}

TEST(HugeMachine, TheHelperCompletesOnCatalogsOf5000Entries) {
  for (int bits : {64, 32}) {
    auto m = reltest::FullMachine();
    reltest::MachineSize size;
    size.catalogEntries = HugeSize().catalogEntries;
    reltest::AddBulk(*m, size);
    m->core().SetRecording(false);
    std::multiset<std::string> before = reltest::CatalogIdentities(m->Save());
    reltest::HelperOutcome run = reltest::RunHelperProgram(*m, bits, {"-x"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(reltest::HelperLeftovers(*m), "");
    std::multiset<std::string> after = reltest::CatalogIdentities(m->Save());
    EXPECT_EQ(before.size() - after.size(), bits == 64 ? 6u : 3u);
    EXPECT_EQ(reltest::CatalogStructure(m->Save()), "");
    // And an install over the same catalogs (the product's LSP is gone, its GUID free).
    run = reltest::RunHelperProgram(*m, bits, {"-i", "-n", "Big LSP", "-p", "C:\\LSP\\big.dll"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.console.find("Big LSP"), std::string::npos);
    EXPECT_EQ(reltest::CatalogStructure(m->Save()), "");
  }
}

}  // namespace
