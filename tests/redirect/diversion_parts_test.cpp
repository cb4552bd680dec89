// The redirect's pieces that decide on their own: the instruction lengths by
// which function entries are moved (a table of encodings that open
// functions, and of those that must never be moved), a thread caught inside
// an entry while it is rewritten, and the ownership map over ranges that
// the platform layer reports taken and given back.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/range_watch.h"
#include "products/redirect/entry_patch.h"
#include "products/redirect/instruction_length.h"
#include "products/redirect/ownership_map.h"
#include "products/redirect/thread_pause.h"
#include "tests/support/check.h"

namespace {

using vellum::test_support::check;

struct encoding {
    const char* what;
    std::uint8_t bytes[8];
    std::uint32_t length;  // 0: must not be moved
};

const encoding ENCODINGS[] = {
    {"push ebp", {0x55}, 1},
    {"mov ebp, esp", {0x89, 0xE5}, 2},
    {"mov edi, edi", {0x8B, 0xFF}, 2},
    {"mov eax, [ebp+8]", {0x8B, 0x45, 0x08}, 3},
    {"lea ecx, [esp+4]", {0x8D, 0x4C, 0x24, 0x04}, 4},
    {"and esp, -16", {0x83, 0xE4, 0xF0}, 3},
    {"sub esp, 0x100", {0x81, 0xEC, 0x00, 0x01, 0x00, 0x00}, 6},
    {"push [ecx-4]", {0xFF, 0x71, 0xFC}, 3},
    {"mov eax, 16", {0xB8, 0x10, 0x00, 0x00, 0x00}, 5},
    {"mov eax, [absolute]", {0xA1, 0x10, 0x20, 0x30, 0x40}, 5},
    {"mov edx, [absolute]", {0x8B, 0x15, 0x10, 0x20, 0x30, 0x40}, 6},
    {"mov eax, fs:[0]", {0x64, 0xA1, 0x00, 0x00, 0x00, 0x00}, 6},
    {"mov ax, 1", {0x66, 0xB8, 0x01, 0x00}, 4},
    {"mov dword [esp+8], 1", {0xC7, 0x44, 0x24, 0x08, 0x01, 0x00, 0x00, 0x00}, 8},
    {"mov eax, [ebx+esi*4+0x100]", {0x8B, 0x84, 0xB3, 0x00, 0x01, 0x00, 0x00}, 7},
    {"mov eax, [esi*4+absolute]", {0x8B, 0x04, 0xB5, 0x00, 0x01, 0x00, 0x00}, 7},
    {"test eax, 0x100", {0xF7, 0xC0, 0x00, 0x01, 0x00, 0x00}, 6},
    {"movzx eax, byte [ecx]", {0x0F, 0xB6, 0x01}, 3},
    {"nop", {0x90}, 1},
    {"push 0x12345678", {0x68, 0x78, 0x56, 0x34, 0x12}, 5},
    {"call rel32", {0xE8, 0x00, 0x00, 0x00, 0x00}, 0},
    {"jmp rel32", {0xE9, 0x00, 0x00, 0x00, 0x00}, 0},
    {"jmp rel8", {0xEB, 0x05}, 0},
    {"je rel8", {0x74, 0x1E}, 0},
    {"jne rel32", {0x0F, 0x85, 0x00, 0x00, 0x00, 0x00}, 0},
    {"ret", {0xC3}, 0},
    {"int3", {0xCC}, 0},
    {"call [absolute]", {0xFF, 0x15, 0x10, 0x20, 0x30, 0x40}, 0},
    {"jmp [absolute]", {0xFF, 0x25, 0x10, 0x20, 0x30, 0x40}, 0},
};

void instruction_lengths() {
    for (const encoding& e : ENCODINGS) {
        if (vellum::redirect::movable_instruction_length(e.bytes) != e.length) {
            std::printf("  %s: %u bytes, expected %u\n", e.what,
                        vellum::redirect::movable_instruction_length(e.bytes), e.length);
            check(false, "an instruction's length");
        }
    }
}

void jump_destinations() {
    const std::uint8_t short_jump[20] = {0xEB, 0x10};
    check(vellum::redirect::jump_destination(short_jump) == short_jump + 2 + 0x10,
          "jmp rel8 leads past itself");
    const std::uint8_t back[] = {0xE9, 0xFB, 0xFF, 0xFF, 0xFF};
    check(vellum::redirect::jump_destination(back) == back, "jmp rel32 may lead back");
    static const std::uint8_t target[] = {0x90};
    const std::uint8_t* slot = target;
    std::uint8_t through[6] = {0xFF, 0x25};
    const auto slot_address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&slot));
    for (int i = 0; i < 4; ++i) {
        through[2 + i] = static_cast<std::uint8_t>(slot_address >> (8 * i));
    }
    check(vellum::redirect::jump_destination(through) == target,
          "jmp through a pointer leads where it points");
    const std::uint8_t plain[] = {0x55, 0x89, 0xE5};
    check(vellum::redirect::jump_destination(plain) == nullptr, "a push is no jump");
}

// A thread stopped two bytes into an entry of five one-byte instructions
// when the entry is rewritten must go on in the stub: the stub's copy of the
// rest leads back behind the jump, to a spin at SPIN. Left where it was, it
// would run the jump's offset bytes as code.
void thread_inside_an_entry() {
    constexpr std::uint8_t NOP = 0x90;
    constexpr std::uint8_t SPIN_CODE[] = {0xEB, 0xFE};  // jmp to itself
    constexpr std::uint32_t SPIN = 8;
    constexpr std::uint32_t REPLACEMENT = 64;
    constexpr std::uint32_t STOPPED_AT = 2;
    constexpr int MOST_POLLS = 5000;
    auto* code = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    for (std::uint32_t i = 0; i < SPIN; ++i) {
        code[i] = NOP;
    }
    std::memcpy(code + SPIN, SPIN_CODE, sizeof SPIN_CODE);
    std::memcpy(code + REPLACEMENT, SPIN_CODE, sizeof SPIN_CODE);

    // A thread that has not run yet, placed inside the entry.
    HANDLE thread = CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(code + SPIN), nullptr,
                                 CREATE_SUSPENDED, nullptr);
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(thread, &context);
    context.Eip = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(code + STOPPED_AT));
    SetThreadContext(thread, &context);

    vellum::redirect::entry_plan plan{};
    vellum::redirect::entry_diversion diversion{};
    check(vellum::redirect::plan_entry(code, plan) && plan.moved_length == 5, "five nops are moved");
    check(vellum::redirect::prepare_diversion(plan, code + REPLACEMENT, diversion),
          "the diversion is prepared");
    check(vellum::redirect::pause_other_threads() >= 1, "the thread is paused");
    vellum::redirect::write_diversion(diversion);
    check(vellum::redirect::move_paused_threads(&diversion, 1) == 1, "one thread is moved into the stub");
    vellum::redirect::resume_other_threads();
    vellum::redirect::seal_diversion(diversion);
    check(code[0] == 0xE9, "the entry is a jump");

    // It runs the stub's nops, comes back behind the jump and spins.
    ResumeThread(thread);
    DWORD eip = 0;
    for (int poll = 0; poll < MOST_POLLS && eip != reinterpret_cast<UINT_PTR>(code + SPIN); ++poll) {
        Sleep(1);
        SuspendThread(thread);
        GetThreadContext(thread, &context);
        eip = context.Eip;
        ResumeThread(thread);
    }
    check(eip == reinterpret_cast<UINT_PTR>(code + SPIN), "the thread went on through the stub");
    TerminateThread(thread, 0);
    CloseHandle(thread);
}

bool owns(std::uint32_t address) {
    return vellum::redirect::heap_owns(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)));
}

void ownership() {
    constexpr std::uint32_t GRANULE = 0x10000;
    constexpr std::uint32_t A = 0x20000000;       // three granules
    constexpr std::uint32_t B = A + 3 * GRANULE;  // two more, right after A
    constexpr std::uint32_t C = 0x7FFF0000;       // one granule, a size short of it
    check(!owns(0) && !owns(A), "nothing is owned at first");
    vellum::platform::range_taken(A, 3 * GRANULE);
    vellum::platform::range_taken(B, 2 * GRANULE);
    vellum::platform::range_taken(C, GRANULE - 4096);
    for (std::uint32_t at : {A, A + GRANULE + 8, B - 1, B, B + 2 * GRANULE - 1, C, C + GRANULE - 1}) {
        check(owns(at), "an address inside a taken range is owned");
    }
    check(!owns(A - 1) && !owns(B + 2 * GRANULE) && !owns(C + GRANULE), "the neighbours are not");
    check(vellum::platform::range_leaving(A) == 3 * GRANULE, "giving A back stops at B");
    check(!owns(A) && !owns(B - 1) && owns(B), "A is gone, B stays");
    vellum::platform::range_taken(A, 3 * GRANULE);
    check(owns(A + 2 * GRANULE), "A taken again, as after a refused release");
    check(vellum::platform::range_leaving(B) == 2 * GRANULE && owns(A) && !owns(B), "B alone goes");
    check(vellum::platform::range_leaving(A) == 3 * GRANULE && vellum::platform::range_leaving(C) == GRANULE,
          "the rest goes");
    check(!owns(A) && !owns(C), "nothing is owned at last");
}

}  // namespace

int main() {
    instruction_lengths();
    jump_destinations();
    thread_inside_an_entry();
    ownership();
    std::printf("diversion parts: %d failures\n", vellum::test_support::failures);
    return vellum::test_support::failures == 0 ? 0 : 1;
}
