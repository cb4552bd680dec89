// The redirect's two pieces that decide on their own: the instruction
// lengths by which function entries are moved (a table of encodings that
// open functions, and of those that must never be moved), and the ownership
// map over ranges that the platform layer reports taken and given back.
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "platform/range_watch.h"
#include "tests/support/check.h"
#include "tools/redirect/instruction_length.h"
#include "tools/redirect/ownership_map.h"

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
    const std::uint8_t near[20] = {0xEB, 0x10};
    check(vellum::redirect::jump_destination(near) == near + 2 + 0x10, "jmp rel8 leads past itself");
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
    ownership();
    std::printf("diversion parts: %d failures\n", vellum::test_support::failures);
    return vellum::test_support::failures == 0 ? 0 : 1;
}
