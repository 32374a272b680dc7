// Deletion of the product's registry keys: machine, current user, Installer records, then the
// hive of every other user. Only a key that is verifiably gone is logged.
#include "ZelCleanUp/registry/key_removal.h"

#include <vector>

#include "ZelCleanUp/driver/logger.h"
#include "ZelCleanUp/os/platform.h"
#include "ZelCleanUp/registry/user_hives.h"

namespace {

const std::vector<std::u16string> machineKeyList = {
    u"Software\\ZelTovrin",
    u"Software\\Wow6432Node\\ZelTovrin",
    u"Software\\Zelmarsh",
    u"Software\\Wow6432Node\\Zelmarsh",
    u"Software\\Wow6432Node\\WOW6432Node\\Zelmarsh",
};

const std::vector<std::u16string> currentUserKeyList = {
    u"Software\\ZelTovrin",
    u"Software\\Wow6432Node\\ZelTovrin",
    u"Software\\Zelmarsh",
};

const std::vector<std::u16string> userHiveKeyList = machineKeyList;

bool KeyOpens(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  if (os::Reg().RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  os::Reg().RegCloseKey(key);
  return true;
}

}  // namespace

void RemoveKey(HKEY root, const std::u16string& path) {
  if (!KeyOpens(root, path)) return;
  bool deleted = os::Reg().SHDeleteKeyW(root, path.c_str()) == ERROR_SUCCESS;
  bool gone = !KeyOpens(root, path);
  if (deleted && gone) Logger::Instance().Log(FormatText("Key deleted %ls\n", path));
}

void DeleteUserHiveKeys() {
  for (const std::u16string& path : userHiveKeyList) {
    RemoveKey(HKEY_LOCAL_MACHINE, userHiveMountPrefix + path);
  }
}

void DeleteRegistryKeys(CleanupContext& context) {
  Logger::Instance().Log("Deleting Registry keys.\n");
  for (const std::u16string& path : machineKeyList) {
    context.registryKeys.emplace_back(path, HKEY_LOCAL_MACHINE);
  }
  for (const std::u16string& path : currentUserKeyList) {
    context.registryKeys.emplace_back(path, HKEY_CURRENT_USER);
  }
  for (const std::u16string& path : context.installerProducts) {
    context.registryKeys.emplace_back(path, HKEY_CLASSES_ROOT);
  }
  for (const auto& [path, root] : context.registryKeys) RemoveKey(root, path);
  ForEachUserHive(DeleteUserHiveKeys);
}
