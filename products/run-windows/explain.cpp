// The module graph of a program as the loader would build it, walked from
// the files alone, breadth first: each DLL once, by name, as the loader
// loads each name once.
#include "products/run-windows/explain.h"

#include <windows.h>

#include <deque>
#include <set>
#include <vector>

#include "products/run-windows/address_space.h"
#include "products/run-windows/direct_heap.h"
#include "products/run-windows/dll_search.h"
#include "products/run-windows/exit_codes.h"
#include "products/run-windows/image_kind.h"
#include "products/run-windows/messages.h"
#include "products/run-windows/pe_imports.h"
#include "products/run-windows/program_search.h"
#include "products/run-windows/runtime_fate.h"

namespace vellum_run {
namespace {

struct Module {
    std::string name;  // lower case, as the loader knows it
    std::wstring path;
    bool system;
};

struct RuntimeUse {
    std::string name;
    std::wstring path;
    RuntimeFate fate;
    std::string first_importer;
    bool by_own_module;   // imported by the program or a DLL of its own, not only by system DLLs
    std::string through;  // the API set it was imported through, if any
};

struct Missing {
    std::string name;
    std::string importer;
    bool delayed;
};

// A module of the program's own that calls the system's heap itself.
struct ModuleHeapUse {
    std::string module;
    std::vector<DirectHeapUse> uses;
};

struct Graph {
    std::vector<RuntimeUse> runtimes;
    std::vector<ModuleHeapUse> direct_heap;
    std::vector<Missing> missing;
    std::vector<std::string> unreadable;
    unsigned modules = 0;
    bool program_links_runtime = false;  // the program itself, not only its DLLs
};

// VellumNew's own DLLs import msvcrt for errno and string functions, never
// for their heap: they do not make a program one on msvcrt.
constexpr const char* VELLUM_DLLS[] = {"vellumnew.dll", "vellumnew-redirect.dll"};

bool is_vellum_dll(const std::string& name) {
    for (const char* dll : VELLUM_DLLS) {
        if (name == dll) {
            return true;
        }
    }
    return false;
}

// The program and DLLs of its own, neither the system's nor a C runtime:
// a runtime calls the system's heap for its own malloc, which is diverted.
bool is_own(const Module& module) {
    return !module.system && runtime_fate(module.name) == RuntimeFate::not_a_runtime;
}

// The functions of a module's imports matter only where its own calls to
// the system's heap are looked for.
ImportDetail detail_for(const Module& module) {
    return is_own(module) ? ImportDetail::functions : ImportDetail::dlls;
}

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string file_name_of(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/");
    const std::wstring name = separator == std::wstring::npos ? path : path.substr(separator + 1);
    std::string narrow;
    for (wchar_t c : name) {
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return loader_name(narrow);
}

std::wstring folder_of(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

RuntimeUse* runtime_named(Graph& graph, const std::string& name) {
    for (RuntimeUse& use : graph.runtimes) {
        if (use.name == name) {
            return &use;
        }
    }
    return nullptr;
}

class Walk {
  public:
    Walk(const std::wstring& program, const PeImports& imports)
        : search_(folder_of(program)), program_name_(file_name_of(program)) {
        seen_.insert(program_name_);
        add_imports({program_name_, program, false}, imports);
    }

    Graph run() {
        while (!queue_.empty()) {
            const Module module = queue_.front();
            queue_.pop_front();
            const PeImports imports = read_pe_imports(module.path, detail_for(module));
            if (imports.status != PeRead::ok) {
                graph_.unreadable.push_back(module.name);
                continue;
            }
            add_imports(module, imports);
        }
        return graph_;
    }

  private:
    void add_imports(const Module& importer, const PeImports& imports) {
        graph_.modules += 1;
        if (is_own(importer)) {
            std::vector<DirectHeapUse> uses = direct_heap_uses(imports);
            if (!uses.empty()) {
                graph_.direct_heap.push_back({importer.name, std::move(uses)});
            }
        }
        for (const ImportedDll& dll : imports.dlls) {
            add(importer, dll.name, false);
        }
        for (const ImportedDll& dll : imports.delayed) {
            add(importer, dll.name, true);
        }
    }

    void add(const Module& importer, const std::string& spelled, bool delayed) {
        const std::string name = loader_name(spelled);
        const RuntimeFate fate = runtime_fate(name);
        if (fate != RuntimeFate::not_a_runtime) {
            graph_.program_links_runtime = graph_.program_links_runtime || importer.name == program_name_;
            // An API set of the runtime is named as the program imports it.
            const std::string as_imported = lower_case_name(spelled);
            note_runtime(importer, name, fate, as_imported != name ? as_imported : std::string());
        }
        if (is_system_api_set(name) || !seen_.insert(name).second) {
            return;
        }
        const FoundDll found = search_.find(name);
        if (found.path.empty()) {
            graph_.missing.push_back({name, importer.name, delayed});
            return;
        }
        if (RuntimeUse* use = runtime_named(graph_, name)) {
            use->path = found.path;
        }
        queue_.push_back({name, found.path, found.system || is_vellum_dll(name)});
    }

    void note_runtime(const Module& importer, const std::string& name, RuntimeFate fate,
                      const std::string& through) {
        RuntimeUse* use = runtime_named(graph_, name);
        if (use == nullptr) {
            graph_.runtimes.push_back({name, {}, fate, importer.name, false, through});
            use = &graph_.runtimes.back();
        }
        if (!importer.system && !use->by_own_module) {
            use->by_own_module = true;
            use->first_importer = importer.name;
            use->through = through;
        }
    }

    DllSearch search_;
    std::string program_name_;
    std::set<std::string> seen_;
    std::deque<Module> queue_;
    Graph graph_;
};

void print_runtime(const RuntimeUse& use) {
    std::wstring line = L"  " + wide(use.name) + L": ";
    if (use.fate == RuntimeFate::diverted) {
        line += L"diverted";
    } else {
        line += L"left alone, ";
        line += left_alone_reason(use.fate);
    }
    line += use.by_own_module
                ? L" (imported by " + wide(use.first_importer)
                : L" (imported only by system DLLs or VellumNew's, first by " + wide(use.first_importer);
    if (!use.through.empty()) {
        line += L" through its API sets, api-ms-win-crt-*.dll";
    }
    line += use.path.empty() ? L"; not found)" : L"; " + use.path + L")";
    print(line + L"\r\n");
}

void print_static_runtime(const std::string& program, const Graph& graph) {
    print(L"No C runtime DLL: " + wide(program) +
          L" and the DLLs of its own link their C runtime statically, with its own malloc\r\n"
          L"inside, so it cannot be diverted: under vellum-run.exe it keeps its own heap.\r\n"
          L"Instead: link VellumNew.dll and call dlmalloc/dlfree (or VellumNew/VellumDelete) where it\r\n"
          L"allocates, or rebuild it against a runtime DLL (msvcrt.dll, ucrtbase.dll, msvcr70.dll to\r\n"
          L"msvcr120.dll).\r\n");
    if (!graph.runtimes.empty()) {
        print(L"Runtimes that system DLLs load, serving only those DLLs:\r\n");
    }
}

void print_address_space(const std::string& program, const PeImports& imports) {
    if (imports.is_dll) {
        print(L"Address space: the program that loads " + wide(program) +
              L" decides, by the mark in its own header: a DLL's does not count\r\n");
        return;
    }
    print(address_space_text(program, imports.large_address_aware, large_aware_space_mib()));
}

// Where the allocations of the program and the DLLs of its own go: the
// runtimes diverted, and what stays on the system's heaps.
void print_verdict(const std::string& program, const Graph& graph) {
    std::wstring diverted;
    unsigned diverted_count = 0;
    for (const RuntimeUse& use : graph.runtimes) {
        if (use.by_own_module && use.fate == RuntimeFate::diverted) {
            diverted += (diverted_count++ == 0 ? L"" : L", ") + wide(use.name);
        }
    }
    print(L"Verdict:\r\n  diverted: ");
    print(diverted_count == 0   ? L"nothing\r\n"
          : diverted_count == 1 ? diverted + L" (the C runtime's heap functions)\r\n"
                                : diverted + L" (the C runtimes' heap functions)\r\n");
    for (const RuntimeUse& use : graph.runtimes) {
        if (use.by_own_module && use.fate != RuntimeFate::diverted) {
            print(L"  not diverted: " + wide(use.name) + L" (left alone)\r\n");
        }
    }
    if (!graph.program_links_runtime) {
        print(L"  not diverted: any malloc of " + wide(program) +
              L"'s own (no runtime DLL: a static runtime's)\r\n");
    }
    for (const ModuleHeapUse& module : graph.direct_heap) {
        for (const DirectHeapUse& use : module.uses) {
            print(L"  not diverted: " + direct_heap_text(module.module, use) + L"\r\n");
        }
    }
}

void print_graph(const std::wstring& path, const PeImports& imports, const Graph& graph) {
    const std::string program = file_name_of(path);
    print(path + (imports.is_dll ? L": a 32-bit DLL" : L": a 32-bit program") + L", " +
          std::to_wstring(graph.modules) + (graph.modules == 1 ? L" module" : L" modules") +
          L" examined\r\n");
    print_address_space(program, imports);
    bool own_runtime = false;
    bool any_diverted = false;
    for (const RuntimeUse& use : graph.runtimes) {
        own_runtime = own_runtime || use.by_own_module;
        any_diverted = any_diverted || (use.by_own_module && use.fate == RuntimeFate::diverted);
    }
    if (own_runtime) {
        print(L"C runtimes linked:\r\n");
        if (!graph.program_links_runtime) {
            print(L"(" + wide(program) +
                  L" itself links no runtime DLL: its own malloc, a static runtime's, keeps its heap;\r\n"
                  L"the runtimes below serve only its DLLs)\r\n");
        }
    } else {
        print_static_runtime(program, graph);
    }
    for (const RuntimeUse& use : graph.runtimes) {
        print_runtime(use);
    }
    print_verdict(program, graph);
    if (any_diverted) {
        print(
            L"A runtime marked diverted is left alone whole when one of its heap entries begins with\r\n"
            L"instructions that cannot be moved; VELLUM_REPORT=1 tells at exit what was diverted.\r\n");
    }
    if (!graph.missing.empty()) {
        print(L"Not found:\r\n");
    }
    for (const Missing& m : graph.missing) {
        print(L"  " + wide(m.name) + L" (imported by " + wide(m.importer) +
              (m.delayed ? L", delay-loaded: only a call into it fails)\r\n"
                         : L": the program will not start)\r\n"));
    }
    for (const std::string& name : graph.unreadable) {
        print(L"  " + wide(name) + L": not a readable 32-bit DLL; its imports were not followed\r\n");
    }
}

int refuse(const std::wstring& path, const PeImports& imports) {
    switch (imports.status) {
        case PeRead::other_machine:
            report(path + L": not a 32-bit image (" +
                   (imports.wide ? L"a 64-bit PE32+ image for " : L"a PE image for ") +
                   machine_name(imports.machine) + L"): the redirect serves 32-bit programs only");
            return EXIT_NOT_32BIT_PROGRAM;
        case PeRead::not_pe:
            report(path + L": not a Windows program (no PE header)");
            return EXIT_NOT_PE_FILE;
        case PeRead::broken:
            report(path + L": a PE file whose headers or import tables run outside the file");
            return EXIT_NOT_PE_FILE;
        default:
            report_error(path + L": cannot be read", GetLastError());
            return EXIT_NOT_PE_FILE;
    }
}

}  // namespace

int explain_program(const std::wstring& name) {
    const std::wstring path = find_program(name);
    if (path.empty()) {
        report(name + L": program not found");
        return EXIT_PROGRAM_NOT_FOUND;
    }
    const PeImports imports = read_pe_imports(path, detail_for({file_name_of(path), path, false}));
    if (imports.status != PeRead::ok) {
        return refuse(path, imports);
    }
    print_graph(path, imports, Walk(path, imports).run());
    return 0;
}

}  // namespace vellum_run
