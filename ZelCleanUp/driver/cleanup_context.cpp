// The cleanup context owns the step objects; their classes are complete here.
#include "ZelCleanUp/driver/cleanup_context.h"

#include "ZelCleanUp/driver/executable.h"
#include "ZelCleanUp/system/process.h"
#include "ZelCleanUp/system/services.h"

CleanupContext::CleanupContext() = default;
CleanupContext::~CleanupContext() = default;
