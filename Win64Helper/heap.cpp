// The private heap of one helper run.
#include "Win64Helper/heap.h"

#include "Win64Helper/os/platform.h"

namespace HELPER_NS {

namespace {
HANDLE lspHeap = nullptr;
}

int OpenLspHeap(int* errorCode) {
  lspHeap = hos::Sys().HeapCreate(0, 128000, 0);
  if (lspHeap == nullptr) {
    *errorCode = WSAEPROVIDERFAILEDINIT;
    return -1;
  }
  return 0;
}

void* LspAlloc(SIZE_T size, int* errorCode) {
  void* block = lspHeap != nullptr ? hos::Sys().HeapAlloc(lspHeap, HEAP_ZERO_MEMORY, size) : nullptr;
  if (block == nullptr) *errorCode = WSAENOBUFS;
  return block;
}

void LspRelease(void* block) {
  if (lspHeap != nullptr && block != nullptr) hos::Sys().HeapFree(lspHeap, 0, block);
}

void CloseLspHeap() {
  if (lspHeap != nullptr) hos::Sys().HeapDestroy(lspHeap);
  lspHeap = nullptr;
}

void ForgetLspHeap() { lspHeap = nullptr; }

}  // namespace HELPER_NS
