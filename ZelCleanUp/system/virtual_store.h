// The per-user copies of the product's folders (VirtualStore and local application data) in
// every registered profile.
#pragma once

#include <string>
#include <vector>

// Profile-relative suffixes, each beginning with a backslash, in the order they are tried.
extern const std::vector<std::u16string> virtualStoreSuffixes;

void DeleteVirtualStoreFolders();
