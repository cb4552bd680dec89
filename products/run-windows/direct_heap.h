#pragma once

#include <string>
#include <vector>

#include "products/run-windows/pe_imports.h"

namespace vellum_run {

// The system's heap functions a module imports itself, past the C runtime:
// what it allocates with them stays on the system's heaps under the redirect.
struct DirectHeapUse {
    std::string dll;                     // lower case, as imported: kernel32.dll, ntdll.dll, ...
    std::vector<std::string> functions;  // the allocating ones: HeapAlloc, RtlReAllocateHeap, ...
    bool creates_heaps;                  // HeapCreate or RtlCreateHeap too: not only the process heap
};

// The direct uses among a module's imports (read with ImportDetail::functions),
// one for each DLL of the system's heap that it imports from.
std::vector<DirectHeapUse> direct_heap_uses(const PeImports& imports);

// "MODULE imports HeapAlloc from kernel32.dll directly: blocks from those
// calls stay on the process heap", for the explanation.
std::wstring direct_heap_text(const std::string& module, const DirectHeapUse& use);

}  // namespace vellum_run
