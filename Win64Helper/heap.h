// The helper's private heap: every array of a run comes from it, zero-filled, and goes away
// with it at the end of the run.
#pragma once

#include <cstddef>

#include "common/win_types.h"

namespace HELPER_NS {

// 0, or -1 with errorCode 10106 (WSAEPROVIDERFAILEDINIT) when the heap cannot be created.
int OpenLspHeap(int* errorCode);
// A zero-filled block, or null with errorCode 10055 (WSAENOBUFS).
void* LspAlloc(SIZE_T size, int* errorCode);
// `count` zero-filled records of T; a size that overflows counts as out of memory.
template <typename T>
T* LspAllocArray(std::size_t count, int* errorCode) {
  if (count > static_cast<std::size_t>(-1) / sizeof(T)) {
    *errorCode = 10055;
    return nullptr;
  }
  return static_cast<T*>(LspAlloc(count * sizeof(T), errorCode));
}
void LspRelease(void* block);
void CloseLspHeap();
// Drops the heap handle without destroying it (a new process starts without one).
void ForgetLspHeap();

}  // namespace HELPER_NS
