// Silent uninstall of every installed version through its recorded uninstall command.
#pragma once

#include <string>

void UninstallAllVersions();
void UninstallProduct(const std::u16string& displayName);
