// Collection of the product's Windows Installer records, before any uninstaller runs.
#include "ZelCleanUp/registry/installer_products.h"

#include "ZelCleanUp/registry/discovery.h"

void CollectInstallerProducts(CleanupContext& context) {
  for (const std::u16string& name : productDisplayNames) {
    for (const std::u16string& path : FindInstallerProducts(u"Installer\\Products", name)) {
      context.installerProducts.push_back(path);
    }
  }
}
