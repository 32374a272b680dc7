// Collection of the product's Windows Installer records under HKCR\Installer\Products.
#pragma once

#include "ZelCleanUp/driver/cleanup_context.h"

void CollectInstallerProducts(CleanupContext& context);
