// Which imports reach the system's heap without the C runtime between: the
// redirect diverts the runtimes' heap functions, never these.
#include "products/run-windows/direct_heap.h"

#include <cstring>

#include "products/run-windows/dll_search.h"

namespace vellum_run {
namespace {

struct HeapDll {
    const char* name;  // a whole lower-case name, or with prefix set the start of one
    bool prefix;
    const char* allocating[2];
    const char* creating;
};

// kernel32's heap functions live in kernelbase and its API sets on later
// systems, and over ntdll's everywhere.
constexpr HeapDll HEAP_DLLS[] = {
    {"kernel32.dll", false, {"HeapAlloc", "HeapReAlloc"}, "HeapCreate"},
    {"kernelbase.dll", false, {"HeapAlloc", "HeapReAlloc"}, "HeapCreate"},
    {"api-ms-win-core-heap-l1-", true, {"HeapAlloc", "HeapReAlloc"}, "HeapCreate"},
    {"ntdll.dll", false, {"RtlAllocateHeap", "RtlReAllocateHeap"}, "RtlCreateHeap"},
};

const HeapDll* heap_dll_named(const std::string& lower_name) {
    for (const HeapDll& dll : HEAP_DLLS) {
        const bool matches =
            dll.prefix ? lower_name.compare(0, std::strlen(dll.name), dll.name) == 0 : lower_name == dll.name;
        if (matches) {
            return &dll;
        }
    }
    return nullptr;
}

// Every descriptor of the DLL counts: a file may name one DLL more than once.
class Imports {
  public:
    explicit Imports(const PeImports& imports) {
        for (const ImportedDll& dll : imports.dlls) {
            all_.push_back(&dll);
        }
        for (const ImportedDll& dll : imports.delayed) {
            all_.push_back(&dll);
        }
    }

    const std::vector<const ImportedDll*>& all() const { return all_; }

    bool imports(const std::string& lower_dll, const char* function) const {
        for (const ImportedDll* dll : all_) {
            if (lower_case_name(dll->name) != lower_dll) {
                continue;
            }
            for (const std::string& name : dll->functions) {
                if (name == function) {
                    return true;
                }
            }
        }
        return false;
    }

  private:
    std::vector<const ImportedDll*> all_;
};

// Module and function names in import tables are ASCII.
std::wstring widened(const std::string& text) { return std::wstring(text.begin(), text.end()); }

bool listed(const std::vector<DirectHeapUse>& uses, const std::string& dll) {
    for (const DirectHeapUse& use : uses) {
        if (use.dll == dll) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<DirectHeapUse> direct_heap_uses(const PeImports& pe) {
    const Imports imports(pe);
    std::vector<DirectHeapUse> uses;
    for (const ImportedDll* dll : imports.all()) {
        const std::string name = lower_case_name(dll->name);
        const HeapDll* heap = heap_dll_named(name);
        if (heap == nullptr || listed(uses, name)) {
            continue;
        }
        DirectHeapUse use{name, {}, imports.imports(name, heap->creating)};
        for (const char* allocating : heap->allocating) {
            if (imports.imports(name, allocating)) {
                use.functions.push_back(allocating);
            }
        }
        if (!use.functions.empty()) {
            uses.push_back(use);
        }
    }
    return uses;
}

std::wstring direct_heap_text(const std::string& module, const DirectHeapUse& use) {
    std::wstring text = widened(module) + L" imports ";
    for (size_t i = 0; i < use.functions.size(); ++i) {
        text += (i == 0 ? L"" : i + 1 == use.functions.size() ? L" and " : L", ") + widened(use.functions[i]);
    }
    text += L" from " + widened(use.dll) + L" directly: blocks from those calls stay on the process heap";
    return (use.creates_heaps ? text + L" or on heaps it creates" : text);
}

}  // namespace vellum_run
