#include "tools/redirect/runtime_diversion.h"

#include "tools/redirect/entry_patch.h"
#include "tools/redirect/redirected_functions.h"

namespace vellum::redirect {

namespace {

// The exported names of each slot; a runtime that lacks one simply has
// nothing there to divert.
const char* slot_name(int s) {
    switch (s) {
        case MALLOC:
            return "malloc";
        case MALLOC_BASE:
            return "_malloc_base";
        case CALLOC:
            return "calloc";
        case CALLOC_BASE:
            return "_calloc_base";
        case REALLOC:
            return "realloc";
        case REALLOC_BASE:
            return "_realloc_base";
        case FREE:
            return "free";
        case FREE_BASE:
            return "_free_base";
        case MSIZE:
            return "_msize";
        case EXPAND:
            return "_expand";
        case RECALLOC:
            return "_recalloc";
        case ALIGNED_MALLOC:
            return "_aligned_malloc";
        case ALIGNED_OFFSET_MALLOC:
            return "_aligned_offset_malloc";
        case ALIGNED_REALLOC:
            return "_aligned_realloc";
        case ALIGNED_OFFSET_REALLOC:
            return "_aligned_offset_realloc";
        case ALIGNED_RECALLOC:
            return "_aligned_recalloc";
        case ALIGNED_OFFSET_RECALLOC:
            return "_aligned_offset_recalloc";
        case ALIGNED_FREE:
            return "_aligned_free";
        case ALIGNED_MSIZE:
            return "_aligned_msize";
        case OPERATOR_NEW:
            return "??2@YAPAXI@Z";
        case OPERATOR_NEW_ARRAY:
            return "??_U@YAPAXI@Z";
        case OPERATOR_DELETE:
            return "??3@YAXPAX@Z";
        case OPERATOR_DELETE_ARRAY:
            return "??_V@YAXPAX@Z";
        default:
            return nullptr;
    }
}

template <typename F>
void* code_of(F function) {
    return reinterpret_cast<void*>(function);
}

template <int R>
void* replacement_for(int s) {
    switch (s) {
        case MALLOC:
            return code_of(&redirected_malloc<R, MALLOC>);
        case MALLOC_BASE:
            return code_of(&redirected_malloc<R, MALLOC_BASE>);
        case CALLOC:
            return code_of(&redirected_calloc<R, CALLOC>);
        case CALLOC_BASE:
            return code_of(&redirected_calloc<R, CALLOC_BASE>);
        case REALLOC:
            return code_of(&redirected_realloc<R, REALLOC>);
        case REALLOC_BASE:
            return code_of(&redirected_realloc<R, REALLOC_BASE>);
        case FREE:
            return code_of(&redirected_release<R, FREE, own_release>);
        case FREE_BASE:
            return code_of(&redirected_release<R, FREE_BASE, own_release>);
        case MSIZE:
            return code_of(&redirected_msize<R, MSIZE>);
        case EXPAND:
            return code_of(&redirected_expand<R, EXPAND>);
        case RECALLOC:
            return code_of(&redirected_recalloc<R, RECALLOC>);
        case ALIGNED_MALLOC:
            return code_of(&redirected_aligned_malloc<R, ALIGNED_MALLOC>);
        case ALIGNED_OFFSET_MALLOC:
            return code_of(&redirected_aligned_offset_malloc<R, ALIGNED_OFFSET_MALLOC>);
        case ALIGNED_REALLOC:
            return code_of(&redirected_aligned_realloc<R, ALIGNED_REALLOC>);
        case ALIGNED_OFFSET_REALLOC:
            return code_of(&redirected_aligned_offset_realloc<R, ALIGNED_OFFSET_REALLOC>);
        case ALIGNED_RECALLOC:
            return code_of(&redirected_aligned_recalloc<R, ALIGNED_RECALLOC>);
        case ALIGNED_OFFSET_RECALLOC:
            return code_of(&redirected_aligned_offset_recalloc<R, ALIGNED_OFFSET_RECALLOC>);
        case ALIGNED_FREE:
            return code_of(&redirected_release<R, ALIGNED_FREE, own_aligned_release>);
        case ALIGNED_MSIZE:
            return code_of(&redirected_aligned_msize<R, ALIGNED_MSIZE>);
        case OPERATOR_NEW:
            return code_of(&redirected_new<R, OPERATOR_NEW>);
        case OPERATOR_NEW_ARRAY:
            return code_of(&redirected_new<R, OPERATOR_NEW_ARRAY>);
        case OPERATOR_DELETE:
            return code_of(&redirected_release<R, OPERATOR_DELETE, own_release>);
        case OPERATOR_DELETE_ARRAY:
            return code_of(&redirected_release<R, OPERATOR_DELETE_ARRAY, own_release>);
        default:
            return nullptr;
    }
}

void* replacement(runtime_id runtime, int s) {
    return runtime == MSVCRT ? replacement_for<MSVCRT>(s) : replacement_for<UCRTBASE>(s);
}

bool diverted[RUNTIME_COUNT];

// The planned entry of every slot the runtime exports; false when one
// cannot be diverted.
bool plan_all(HMODULE module, entry_plan (&plans)[SLOT_COUNT], bool (&present)[SLOT_COUNT]) {
    for (int s = 0; s < SLOT_COUNT; ++s) {
        void* exported = reinterpret_cast<void*>(GetProcAddress(module, slot_name(s)));
        present[s] = exported != nullptr;
        if (present[s] && !plan_entry(exported, plans[s])) {
            return false;
        }
    }
    return true;
}

// The earlier slot with the same entry (an alias such as new[] for new), or
// -1.
int earlier_alias(const entry_plan (&plans)[SLOT_COUNT], const bool (&present)[SLOT_COUNT], int s) {
    for (int t = 0; t < s; ++t) {
        if (present[t] && plans[t].entry == plans[s].entry) {
            return t;
        }
    }
    return -1;
}

}  // namespace

const wchar_t* runtime_module_name(runtime_id runtime) {
    return runtime == MSVCRT ? L"msvcrt.dll" : L"ucrtbase.dll";
}

bool divert_runtime(runtime_id runtime, HMODULE module) {
    if (diverted[runtime]) {
        return true;
    }
    entry_plan plans[SLOT_COUNT] = {};
    bool present[SLOT_COUNT] = {};
    if (!plan_all(module, plans, present)) {
        return false;
    }
    if (!reserve_stubs(SLOT_COUNT)) {
        return false;
    }
    runtime_errno[runtime] =
        reinterpret_cast<errno_function>(reinterpret_cast<void*>(GetProcAddress(module, "_errno")));
    for (int s = 0; s < SLOT_COUNT; ++s) {
        if (!present[s]) {
            continue;
        }
        const int alias = earlier_alias(plans, present, s);
        originals[runtime][s] =
            alias >= 0 ? originals[runtime][alias] : divert_entry(plans[s], replacement(runtime, s));
        // With the stubs' room reserved, only a refusal to make the code
        // writable fails here, and a loaded image is always writable.
        if (originals[runtime][s] == nullptr) {
            return false;
        }
    }
    diverted[runtime] = true;
    return true;
}

bool any_runtime_diverted() { return diverted[MSVCRT] || diverted[UCRTBASE]; }

}  // namespace vellum::redirect
