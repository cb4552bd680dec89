#include "products/redirect/entry_patch.h"

#include <windows.h>

#include <cstring>

#include "products/redirect/instruction_length.h"

namespace vellum::redirect {

namespace {

constexpr std::uint8_t JMP_REL32 = 0xE9;
constexpr std::uint32_t JUMP_LENGTH = 5;
// An entry may be a chain of jumps (import thunks, aliases); more than a few
// means something this code does not understand.
constexpr int MOST_JUMPS_FOLLOWED = 4;
// Room for the longest run of moved instructions and the jump back.
constexpr std::uint32_t STUB_SIZE = 32;
constexpr std::uint32_t STUB_PAGE_SIZE = STUBS_PER_PAGE * STUB_SIZE;

// Stubs are handed out from executable pages of their own, never freed:
// a diverted function stays diverted for the life of the process.
std::uint8_t* stub_page;
std::uint32_t stub_page_used = STUB_PAGE_SIZE;

std::uint8_t* new_stub() {
    if (!reserve_stubs(1)) {
        return nullptr;
    }
    std::uint8_t* stub = stub_page + stub_page_used;
    stub_page_used += STUB_SIZE;
    return stub;
}

// Writes into out the jump that, placed at at, leads to to.
void make_jump(std::uint8_t* out, const std::uint8_t* at, const void* to) {
    const auto offset = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(to) -
                                                  reinterpret_cast<std::uintptr_t>(at + JUMP_LENGTH));
    out[0] = JMP_REL32;
    std::memcpy(out + 1, &offset, sizeof offset);
}

// Writes the jump over a function's entry in one locked 8-byte exchange
// (atomic on x86 at any alignment), keeping the three bytes after it, so
// that a thread calling the function meanwhile runs either the old entry or
// the jump, never a mix of the two.
constexpr std::uint32_t EXCHANGED_LENGTH = 8;

void write_entry_jump(std::uint8_t* entry, const void* to) {
    std::uint64_t old_bytes = 0;
    std::memcpy(&old_bytes, entry, sizeof old_bytes);
    std::uint8_t bytes[EXCHANGED_LENGTH];
    std::memcpy(bytes, &old_bytes, sizeof bytes);
    make_jump(bytes, entry, to);
    std::uint64_t new_bytes = 0;
    std::memcpy(&new_bytes, bytes, sizeof new_bytes);
    auto* word = reinterpret_cast<volatile std::uint64_t*>(entry);
    __sync_val_compare_and_swap(word, old_bytes, new_bytes);
}

}  // namespace

bool reserve_stubs(std::uint32_t count) {
    if (stub_page_used + count * STUB_SIZE <= STUB_PAGE_SIZE) {
        return true;
    }
    void* page = VirtualAlloc(nullptr, STUB_PAGE_SIZE, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
    if (page == nullptr) {
        return false;
    }
    stub_page = static_cast<std::uint8_t*>(page);
    stub_page_used = 0;
    return true;
}

bool plan_entry(void* function, entry_plan& plan) {
    auto* code = static_cast<std::uint8_t*>(function);
    for (int i = 0; i < MOST_JUMPS_FOLLOWED && code != nullptr; ++i) {
        const std::uint8_t* next = jump_destination(code);
        if (next == nullptr) {
            break;
        }
        code = const_cast<std::uint8_t*>(next);
    }
    if (code == nullptr || jump_destination(code) != nullptr) {
        return false;
    }
    std::uint32_t length = 0;
    while (length < JUMP_LENGTH) {
        const std::uint32_t step = movable_instruction_length(code + length);
        if (step == 0) {
            return false;
        }
        length += step;
    }
    if (length + JUMP_LENGTH > STUB_SIZE) {
        return false;
    }
    plan = entry_plan{code, length};
    return true;
}

bool prepare_diversion(const entry_plan& plan, void* replacement, entry_diversion& out) {
    std::uint8_t* stub = new_stub();
    if (stub == nullptr) {
        return false;
    }
    std::memcpy(stub, plan.entry, plan.moved_length);
    make_jump(stub + plan.moved_length, stub + plan.moved_length, plan.entry + plan.moved_length);
    FlushInstructionCache(GetCurrentProcess(), stub, STUB_SIZE);
    DWORD protection = 0;
    if (VirtualProtect(plan.entry, EXCHANGED_LENGTH, PAGE_EXECUTE_READWRITE, &protection) == 0) {
        return false;
    }
    out = entry_diversion{plan, stub, replacement, protection};
    return true;
}

void write_diversion(const entry_diversion& diversion) {
    write_entry_jump(diversion.plan.entry, diversion.replacement);
}

void seal_diversion(const entry_diversion& diversion) {
    DWORD ignored = 0;
    VirtualProtect(diversion.plan.entry, EXCHANGED_LENGTH, diversion.protection, &ignored);
    FlushInstructionCache(GetCurrentProcess(), diversion.plan.entry, EXCHANGED_LENGTH);
}

}  // namespace vellum::redirect
