// Ending the product's running programs: the Process class (ids collected from a process
// snapshot by image name) and the cleanup step StopProductProcesses.
#pragma once

#include <string>
#include <vector>

#include "ZelCleanUp/driver/cleanup_context.h"
#include "common/win_types.h"

// The product's image names, in the order their processes are ended.
extern const std::vector<std::u16string> productImageNames;

class Process {
 public:
  Process();
  virtual ~Process();

  // Appends the id of every running process whose image name equals `name` exactly
  // (case-sensitive, whole name). Throws std::runtime_error("Unable to open <name> process.")
  // when no process snapshot can be taken.
  void CollectByName(const std::u16string& name);

  std::vector<DWORD> processIds;
};

// The cleanup step: collects the ids of every product image and terminates them with exit
// code 0. A failed snapshot is logged and ends the step; the run goes on. An id that no longer
// runs the image it was found under (its process ended and Windows gave the id to another
// program) is reported like a process that cannot be opened and left alone.
void StopProductProcesses(CleanupContext& context);
