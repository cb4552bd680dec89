#include "products/redirect/instruction_length.h"

#include <cstring>

namespace vellum::redirect {

namespace {

constexpr std::uint8_t OPERAND_SIZE_PREFIX = 0x66;
constexpr std::uint8_t FS_PREFIX = 0x64;
constexpr std::uint8_t GS_PREFIX = 0x65;
constexpr std::uint8_t TWO_BYTE_ESCAPE = 0x0F;
constexpr std::uint32_t MODRM_SIB_RM = 4;
constexpr std::uint32_t SIB_NO_BASE = 5;
constexpr std::uint32_t MODRM_ABSOLUTE_RM = 5;
constexpr std::uint32_t REGISTER_MOD = 3;

std::uint32_t reg_field(std::uint8_t modrm) { return (modrm >> 3) & 7; }

// Bytes taken by a ModRM byte with its SIB byte and displacement.
std::uint32_t modrm_length(const std::uint8_t* modrm) {
    const std::uint32_t mod = *modrm >> 6;
    const std::uint32_t rm = *modrm & 7;
    std::uint32_t length = 1;
    if (mod == REGISTER_MOD) {
        return length;
    }
    if (rm == MODRM_SIB_RM) {
        ++length;
        if (mod == 0 && (modrm[1] & 7) == SIB_NO_BASE) {
            length += 4;
        }
    } else if (mod == 0 && rm == MODRM_ABSOLUTE_RM) {
        length += 4;
    }
    if (mod == 1) {
        length += 1;
    } else if (mod == 2) {
        length += 4;
    }
    return length;
}

// Opcodes followed by a ModRM operand and nothing else.
bool plain_modrm_opcode(std::uint8_t op) {
    // add, or, adc, sbb, and, sub, xor, cmp in their r/m forms
    if (op < 0x40 && (op & 7) < 4) {
        return true;
    }
    switch (op) {
        case 0x84:  // test
        case 0x85:
        case 0x86:  // xchg
        case 0x87:
        case 0x88:  // mov
        case 0x89:
        case 0x8A:
        case 0x8B:
        case 0x8D:  // lea
        case 0xD1:  // shifts by one or cl
        case 0xD3:
            return true;
        default:
            return false;
    }
}

// Two-byte opcodes (after 0x0F) followed by a ModRM operand.
bool plain_two_byte_opcode(std::uint8_t op) {
    switch (op) {
        case 0x1F:  // nop r/m
        case 0xAF:  // imul
        case 0xB6:  // movzx, movsx
        case 0xB7:
        case 0xBE:
        case 0xBF:
            return true;
        default:
            return false;
    }
}

// The length of the instruction after its prefixes; word_operand says the
// operand-size prefix shortened immediates to 16 bits.
std::uint32_t unprefixed_length(const std::uint8_t* code, bool word_operand) {
    const std::uint8_t op = code[0];
    const std::uint32_t full_immediate = word_operand ? 2 : 4;
    if (op >= 0x50 && op <= 0x5F) {  // push, pop
        return 1;
    }
    if (op >= 0xB0 && op <= 0xB7) {  // mov r8, imm8
        return 2;
    }
    if (op >= 0xB8 && op <= 0xBF) {  // mov r32, imm32
        return 1 + full_immediate;
    }
    if (plain_modrm_opcode(op)) {
        return 1 + modrm_length(code + 1);
    }
    switch (op) {
        case 0x90:  // nop
            return 1;
        case 0x6A:  // push imm8
            return 2;
        case 0x68:  // push imm32
            return 1 + full_immediate;
        case 0xA1:  // mov eax, [moffs32]
        case 0xA3:  // mov [moffs32], eax
            return 5;
        case 0x80:  // alu r/m8, imm8
        case 0x83:  // alu r/m32, imm8
        case 0xC0:  // shifts by imm8
        case 0xC1:
        case 0x6B:  // imul r, r/m, imm8
            return 1 + modrm_length(code + 1) + 1;
        case 0x81:  // alu r/m32, imm32
        case 0x69:  // imul r, r/m, imm32
            return 1 + modrm_length(code + 1) + full_immediate;
        case 0xC6:  // mov r/m8, imm8
            return reg_field(code[1]) == 0 ? 1 + modrm_length(code + 1) + 1 : 0;
        case 0xC7:  // mov r/m32, imm32
            return reg_field(code[1]) == 0 ? 1 + modrm_length(code + 1) + full_immediate : 0;
        case 0xF6:  // test r/m8, imm8; not, neg, mul, div ...
            return 1 + modrm_length(code + 1) + (reg_field(code[1]) < 2 ? 1 : 0);
        case 0xF7:
            return 1 + modrm_length(code + 1) + (reg_field(code[1]) < 2 ? full_immediate : 0);
        case 0xFF: {  // inc, dec, push r/m; the calls and jumps are refused
            const std::uint32_t reg = reg_field(code[1]);
            return reg == 0 || reg == 1 || reg == 6 ? 1 + modrm_length(code + 1) : 0;
        }
        case TWO_BYTE_ESCAPE:
            return plain_two_byte_opcode(code[1]) ? 2 + modrm_length(code + 2) : 0;
        default:
            return 0;
    }
}

}  // namespace

std::uint32_t movable_instruction_length(const std::uint8_t* code) {
    std::uint32_t prefixes = 0;
    bool word_operand = false;
    while (code[prefixes] == OPERAND_SIZE_PREFIX || code[prefixes] == FS_PREFIX ||
           code[prefixes] == GS_PREFIX) {
        word_operand = word_operand || code[prefixes] == OPERAND_SIZE_PREFIX;
        ++prefixes;
    }
    const std::uint32_t length = unprefixed_length(code + prefixes, word_operand);
    return length == 0 ? 0 : prefixes + length;
}

const std::uint8_t* jump_destination(const std::uint8_t* code) {
    constexpr std::uint8_t JMP_REL8 = 0xEB;
    constexpr std::uint8_t JMP_REL32 = 0xE9;
    constexpr std::uint8_t JMP_INDIRECT = 0xFF;
    constexpr std::uint8_t JMP_INDIRECT_ABSOLUTE_MODRM = 0x25;
    if (code[0] == JMP_REL8) {
        return code + 2 + static_cast<std::int8_t>(code[1]);
    }
    if (code[0] == JMP_REL32) {
        std::int32_t offset;
        std::memcpy(&offset, code + 1, sizeof offset);
        return code + 5 + offset;
    }
    if (code[0] == JMP_INDIRECT && code[1] == JMP_INDIRECT_ABSOLUTE_MODRM) {
        const std::uint8_t* const* pointer;
        std::memcpy(&pointer, code + 2, sizeof pointer);
        return *pointer;
    }
    return nullptr;
}

}  // namespace vellum::redirect
