// The record the entry routine hands to the cleanup steps.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/win_types.h"

class Services;
class LSP;
class MirrorRemover;
class Process;

struct CleanupContext {
  CleanupContext();
  ~CleanupContext();
  CleanupContext(const CleanupContext&) = delete;
  CleanupContext& operator=(const CleanupContext&) = delete;

  std::unique_ptr<Services> services;
  std::unique_ptr<LSP> lsp;
  std::unique_ptr<MirrorRemover> mirrorRemover;
  std::unique_ptr<Process> process;
  std::vector<std::u16string> candidateFolders;
  std::vector<std::pair<std::u16string, HKEY>> registryKeys;
  std::vector<std::u16string> installerProducts;
};
