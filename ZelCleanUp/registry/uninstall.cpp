// Silent uninstall of every installed version: each recorded uninstall command is extended
// with the switches of its kind (Windows Installer or setup program), logged and run.
#include "ZelCleanUp/registry/uninstall.h"

#include "ZelCleanUp/driver/logger.h"
#include "ZelCleanUp/os/platform.h"
#include "ZelCleanUp/registry/discovery.h"

void UninstallAllVersions() {
  Logger::Instance().Log("Trying uninstalling all versions of Zel Tovrin \n");
  for (const std::u16string& name : productDisplayNames) UninstallProduct(name);
}

void UninstallProduct(const std::u16string& displayName) {
  for (const std::u16string& command : CollectUninstallStrings(displayName)) {
    if (command.find(u"MsiExec") != std::u16string::npos) {
      Logger::Instance().Log(FormatText("\"%ls /qn REMOVE=ALL\" \n", command));
      os::Sys().RunCommand(FormatText("\" %ls /qn REMOVE=ALL\"", command));
    } else {
      Logger::Instance().Log(FormatText("%ls /SUPPRESSMSGBOXES /VERYSILENT REMOVE=ALL \n", command));
      os::Sys().RunCommand(FormatText(" \"%ls /SUPPRESSMSGBOXES /VERYSILENT REMOVE=ALL\" ", command));
    }
  }
}
