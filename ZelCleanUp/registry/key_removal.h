// Deletion of the product's registry keys: machine, current user, Installer records and the
// hives of the other users.
#pragma once

#include <string>

#include "ZelCleanUp/driver/cleanup_context.h"
#include "common/win_types.h"

void DeleteRegistryKeys(CleanupContext& context);
// Deletes root\path with everything below it and logs "Key deleted <path>" once it is gone.
void RemoveKey(HKEY root, const std::u16string& path);
// The action run on every mounted user hive.
void DeleteUserHiveKeys();
