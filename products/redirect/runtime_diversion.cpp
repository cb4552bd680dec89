/*
 * Replaces the heap functions a runtime module exports with this program's own, in one pass that
 * either covers them all or writes none. A table built at compile time gives each runtime and slot
 * its export name and replacement. divert_runtime first plans and prepares every entry, which can
 * fail, then publishes the originals, and only then pauses the other threads, writes the jumps,
 * moves threads out of the overwritten instructions and lets them run. Its state is shared and has
 * no lock, so calls must not overlap.
 */
#include "products/redirect/runtime_diversion.h"

#include <array>
#include <utility>

#include "products/redirect/entry_patch.h"
#include "products/redirect/redirected_functions.h"
#include "products/redirect/thread_pause.h"

namespace vellum::redirect {

namespace {

template <typename F>
void* code_of(F function) {
    return reinterpret_cast<void*>(function);
}

// What stands in for one exported function: its name, and the function that
// replaces it.
struct diversion {
    const char* name;
    void* replacement;
};

// Each slot's exported name and replacement; a runtime that lacks the name
// simply has nothing there to divert.
template <int R>
diversion diversion_for(int s) {
    // R and the slot are template arguments, so each replacement is a separate function that knows
    // at compile time which originals[R][S] it stands for.
    switch (s) {
        case MALLOC:
            return {"malloc", code_of(&redirected_malloc<R, MALLOC>)};
        case MALLOC_BASE:
            return {"_malloc_base", code_of(&redirected_malloc<R, MALLOC_BASE>)};
        case CALLOC:
            return {"calloc", code_of(&redirected_calloc<R, CALLOC>)};
        case CALLOC_BASE:
            return {"_calloc_base", code_of(&redirected_calloc<R, CALLOC_BASE>)};
        case REALLOC:
            return {"realloc", code_of(&redirected_realloc<R, REALLOC>)};
        case REALLOC_BASE:
            return {"_realloc_base", code_of(&redirected_realloc<R, REALLOC_BASE>)};
        case FREE:
            return {"free", code_of(&redirected_release<R, FREE, own_release>)};
        case FREE_BASE:
            return {"_free_base", code_of(&redirected_release<R, FREE_BASE, own_release>)};
        case MSIZE:
            return {"_msize", code_of(&redirected_msize<R, MSIZE>)};
        case EXPAND:
            return {"_expand", code_of(&redirected_expand<R, EXPAND>)};
        case RECALLOC:
            return {"_recalloc", code_of(&redirected_recalloc<R, RECALLOC>)};
        case RECALLOC_CRT:
            return {"_recalloc_crt", code_of(&redirected_recalloc<R, RECALLOC_CRT>)};
        case ALIGNED_MALLOC:
            return {"_aligned_malloc", code_of(&redirected_aligned_malloc<R, ALIGNED_MALLOC>)};
        case ALIGNED_OFFSET_MALLOC:
            return {"_aligned_offset_malloc",
                    code_of(&redirected_aligned_offset_malloc<R, ALIGNED_OFFSET_MALLOC>)};
        case ALIGNED_REALLOC:
            return {"_aligned_realloc", code_of(&redirected_aligned_realloc<R, ALIGNED_REALLOC>)};
        case ALIGNED_OFFSET_REALLOC:
            return {"_aligned_offset_realloc",
                    code_of(&redirected_aligned_offset_realloc<R, ALIGNED_OFFSET_REALLOC>)};
        case ALIGNED_RECALLOC:
            return {"_aligned_recalloc", code_of(&redirected_aligned_recalloc<R, ALIGNED_RECALLOC>)};
        case ALIGNED_OFFSET_RECALLOC:
            return {"_aligned_offset_recalloc",
                    code_of(&redirected_aligned_offset_recalloc<R, ALIGNED_OFFSET_RECALLOC>)};
        case ALIGNED_FREE:
            // Aligned blocks go through own_aligned_release, where free and the delete forms pass
            // own_release; the template around them is the same.
            return {"_aligned_free", code_of(&redirected_release<R, ALIGNED_FREE, own_aligned_release>)};
        case ALIGNED_MSIZE:
            return {"_aligned_msize", code_of(&redirected_aligned_msize<R, ALIGNED_MSIZE>)};
        case OPERATOR_NEW:
            return {"??2@YAPAXI@Z", code_of(&redirected_new<R, OPERATOR_NEW>)};
        case OPERATOR_NEW_ARRAY:
            return {"??_U@YAPAXI@Z", code_of(&redirected_new<R, OPERATOR_NEW_ARRAY>)};
        case OPERATOR_DELETE:
            return {"??3@YAXPAX@Z", code_of(&redirected_release<R, OPERATOR_DELETE, own_release>)};
        case OPERATOR_DELETE_ARRAY:
            return {"??_V@YAXPAX@Z", code_of(&redirected_release<R, OPERATOR_DELETE_ARRAY, own_release>)};
        case OPERATOR_NEW_DEBUG:
            return {"??2@YAPAXIHPBDH@Z", code_of(&redirected_new_debug<R, OPERATOR_NEW_DEBUG>)};
        case OPERATOR_NEW_ARRAY_DEBUG:
            return {"??_U@YAPAXIHPBDH@Z", code_of(&redirected_new_debug<R, OPERATOR_NEW_ARRAY_DEBUG>)};
        case OPERATOR_DELETE_DEBUG:
            return {"??3@YAXPAXHPBDH@Z", code_of(&redirected_delete_debug<R, OPERATOR_DELETE_DEBUG>)};
        case OPERATOR_DELETE_ARRAY_DEBUG:
            return {"??_V@YAXPAXHPBDH@Z", code_of(&redirected_delete_debug<R, OPERATOR_DELETE_ARRAY_DEBUG>)};
        // Every slot below SLOT_COUNT has a case above. A new slot needs one too, because plan_all
        // hands the name straight to GetProcAddress.
        default:
            return {nullptr, nullptr};
    }
}

using diversion_table = diversion (*)(int);

// Expands to one function pointer per runtime_id, so that DIVERSION_TABLES[MSVCR70] is
// &diversion_for<2>. A runtime added to the enumeration gets its row without a change here.
template <int... R>
constexpr auto tables_of(std::integer_sequence<int, R...>) {
    return std::array<diversion_table, sizeof...(R)>{&diversion_for<R>...};
}

// Each runtime's functions, made from the one template for every runtime_id.
constexpr auto DIVERSION_TABLES = tables_of(std::make_integer_sequence<int, RUNTIME_COUNT>{});

// runtime is used as an index unchecked; LEFT_ALONE (-1) must be filtered out first, as
// runtime_found does.
diversion diversion_of(runtime_id runtime, int s) { return DIVERSION_TABLES[runtime](s); }

// Set only at the very end of a successful diversion, so a runtime that failed is tried afresh on
// the next call.
bool diverted[RUNTIME_COUNT];

// The planned entry of every slot the runtime exports; false when one
// cannot be diverted.
bool plan_all(runtime_id runtime, HMODULE module, entry_plan (&plans)[SLOT_COUNT],
              bool (&present)[SLOT_COUNT]) {
    for (int s = 0; s < SLOT_COUNT; ++s) {
        void* exported = reinterpret_cast<void*>(GetProcAddress(module, diversion_of(runtime, s).name));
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
        // Absent slots keep a zeroed plan, so present is tested before the entries are compared.
        if (present[t] && plans[t].entry == plans[s].entry) {
            return t;
        }
    }
    return -1;
}

}  // namespace

bool divert_runtime(runtime_id runtime, HMODULE module) {
    if (diverted[runtime]) {
        return true;
    }
    entry_plan plans[SLOT_COUNT] = {};
    bool present[SLOT_COUNT] = {};
    // SLOT_COUNT is an upper bound on the stubs needed, since absent slots and aliases take none.
    if (!plan_all(runtime, module, plans, present) || !reserve_stubs(SLOT_COUNT)) {
        return false;
    }
    // Every stub is built and every entry writable before any is written,
    // and the originals are in place before another thread can reach a
    // replacement.
    entry_diversion diversions[SLOT_COUNT] = {};
    // diversions is filled without gaps, and diversion_of_slot maps slots to it. If MALLOC and
    // MALLOC_BASE share an entry and CALLOC has its own, the three slots map to 0, 0 and 1, and
    // prepared ends at 2.
    int prepared = 0;
    int diversion_of_slot[SLOT_COUNT] = {};
    for (int s = 0; s < SLOT_COUNT; ++s) {
        if (!present[s]) {
            continue;
        }
        const int alias = earlier_alias(plans, present, s);
        if (alias >= 0) {
            // One address can hold only one jump, so an alias shares the earlier slot's diversion:
            // calls by either name reach the earlier slot's replacement, and both slots get the
            // same stub as their original.
            diversion_of_slot[s] = diversion_of_slot[alias];
            continue;
        }
        if (!prepare_diversion(plans[s], diversion_of(runtime, s).replacement, diversions[prepared])) {
            // Entries prepared before the failure are sealed although no jump was written to them;
            // the one that failed is not in the range.
            for (int i = 0; i < prepared; ++i) {
                seal_diversion(diversions[i]);
            }
            return false;
        }
        diversion_of_slot[s] = prepared++;
    }
    // Null when the runtime exports no such function; set_runtime_errno then does nothing.
    runtime_errno[runtime] =
        reinterpret_cast<errno_function>(reinterpret_cast<void*>(GetProcAddress(module, "_errno")));
    for (int s = 0; s < SLOT_COUNT; ++s) {
        // This has to come before write_diversion: once a jump is in place, any thread may enter a
        // replacement and ask for its original.
        originals[runtime][s] = present[s] ? diversions[diversion_of_slot[s]].stub : nullptr;
    }
    // A paused thread may hold a lock, the process heap's included, so nothing added between here
    // and resume_other_threads may wait for one or allocate.
    pause_other_threads();
    for (int i = 0; i < prepared; ++i) {
        write_diversion(diversions[i]);
    }
    // Must run before the threads resume, or one stopped partway through the old instructions
    // would continue in the middle of the jump.
    move_paused_threads(diversions, prepared);
    resume_other_threads();
    for (int i = 0; i < prepared; ++i) {
        seal_diversion(diversions[i]);
    }
    diverted[runtime] = true;
    // The runtime stays in the process from now on: blocks made through it
    // must find it, and its entries must not come back undiverted.
    HMODULE pinned = nullptr;
    // With the FROM_ADDRESS flag the name parameter is read as an address inside the module, hence
    // the cast. PIN keeps the module loaded until the process ends, however often FreeLibrary is
    // called.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(module), &pinned);
    return true;
}

}  // namespace vellum::redirect
