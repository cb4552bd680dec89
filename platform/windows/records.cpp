// Bookkeeping records on the Windows process heap.
#include <windows.h>

#include "platform/platform.h"

namespace vellum::platform {

void* record_alloc(std::uint32_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

bool record_free(void* record) { return HeapFree(GetProcessHeap(), 0, record) != 0; }

}  // namespace vellum::platform
