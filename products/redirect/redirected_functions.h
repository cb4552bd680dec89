// The functions that stand in for a runtime's heap functions. Each is a
// template over the runtime R and the slot S whose original it falls back
// on, so that every runtime's functions reach that runtime's originals.
//
// The rules: a block the heap owns is served here; any other block goes to
// the original, which owns it. A request the heap refuses goes to the
// original too, which answers it from the runtime's own heap or fails with
// the runtime's own errno and new-handler rules; a program's request that
// both refuse is reported (answered). While a thread runs an original, the
// allocations it makes inside itself stay with the runtime.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "products/redirect/aligned_blocks.h"
#include "products/redirect/own_blocks.h"
#include "products/redirect/ownership_map.h"
#include "products/redirect/refusal_hook.h"
#include "products/redirect/runtime_slots.h"

namespace vellum::redirect {

template <int R, int S>
void* redirected_malloc(std::size_t size) {
    const bool inside = thread_inside_original();
    if (!inside) {
        if (void* block = own_allocate(size)) {
            return block;
        }
    }
    original_scope scope;
    void* block = original<R, S, void* (*)(std::size_t)>()(size);
    return inside ? block : answered(block, size);
}

// free, operator delete and _aligned_free: release gives a block of the
// heap back.
template <int R, int S, void (*release)(void*)>
void redirected_release(void* block) {
    if (heap_owns(block)) {
        release(block);
        return;
    }
    original_scope scope;
    original<R, S, void (*)(void*)>()(block);
}

template <int R, int S>
void* redirected_calloc(std::size_t count, std::size_t size) {
    word total = 0;
    const bool inside = thread_inside_original();
    if (!inside && !__builtin_mul_overflow(count, size, &total)) {
        if (void* block = own_allocate_zeroed(count, size)) {
            return block;
        }
    }
    original_scope scope;
    void* block = original<R, S, void* (*)(std::size_t, std::size_t)>()(count, size);
    return inside ? block : answered(block, std::uint64_t{count} * size);
}

// A block of the heap that the heap cannot resize moves to the runtime's
// heap when the runtime can take it, and a refusal is the runtime's own: a
// small seed block of the runtime's is resized by the runtime's function to
// what was asked, so that errno and the new handler see exactly the
// runtime's resize fail. seed makes the seed, resize resizes it, release
// gives it back (the function with a size of 0). Null when refused.
template <int R, typename Seed, typename Resize, typename Release>
void* runtime_resize(Seed seed, Resize resize, Release release) {
    original_scope scope;
    void* small = seed();
    if (small == nullptr) {
        return nullptr;
    }
    void* fresh = resize(small);
    if (fresh == nullptr) {
        const int error = runtime_errno[R] != nullptr ? *runtime_errno[R]() : 0;
        release(small);
        set_runtime_errno<R>(error);
    }
    return fresh;
}

// fresh (the runtime's new block, or null) takes over the bytes of block,
// which goes back to the heap; usable and release are block's kind's.
template <word (*usable_size)(const void*) = own_usable_size, void (*release)(void*) = own_release>
void* move_out(void* block, void* fresh, word size) {
    if (fresh != nullptr) {
        const word usable = usable_size(block);
        std::memcpy(fresh, block, usable < size ? usable : size);
        release(block);
    }
    return fresh;
}

template <int R, int S>
void* redirected_realloc(void* block, std::size_t size) {
    using function = void* (*)(void*, std::size_t);
    const bool inside = thread_inside_original();
    if (block == nullptr && !inside) {
        if (void* fresh = own_allocate(size)) {
            return fresh;
        }
    }
    if (!heap_owns(block)) {
        original_scope scope;
        void* fresh = original<R, S, function>()(block, size);
        // A size of 0 releases the block: null is no refusal then.
        return inside || size == 0 ? fresh : answered(fresh, size);
    }
    if (size == 0) {
        own_release(block);
        return nullptr;
    }
    if (void* resized = own_resize(block, size)) {
        return resized;
    }
    const auto f = original<R, S, function>();
    void* fresh = runtime_resize<R>([=] { return f(nullptr, 1); }, [=](void* seed) { return f(seed, size); },
                                    [=](void* seed) { f(seed, 0); });
    return move_out(block, answered(fresh, size), size);
}

template <int R, int S>
std::size_t redirected_msize(void* block) {
    if (heap_owns(block)) {
        return own_usable_size(block);
    }
    original_scope scope;
    return original<R, S, std::size_t (*)(void*)>()(block);
}

template <int R, int S>
void* redirected_expand(void* block, std::size_t size) {
    if (!heap_owns(block)) {
        original_scope scope;
        return original<R, S, void* (*)(void*, std::size_t)>()(block, size);
    }
    if (void* resized = own_resize_in_place(block, size)) {
        return resized;
    }
    set_runtime_errno<R>(ENOMEM);
    return nullptr;
}

template <int R, int S>
void* redirected_recalloc(void* block, std::size_t count, std::size_t size) {
    using function = void* (*)(void*, std::size_t, std::size_t);
    word total = 0;
    const bool overflow = __builtin_mul_overflow(count, size, &total);
    const bool inside = thread_inside_original();
    if (block == nullptr && !overflow && !inside) {
        if (void* fresh = own_allocate_zeroed(count, size)) {
            return fresh;
        }
    }
    const std::uint64_t request = std::uint64_t{count} * size;
    if (!heap_owns(block)) {
        original_scope scope;
        void* fresh = original<R, S, function>()(block, count, size);
        return inside || request == 0 ? fresh : answered(fresh, request);
    }
    if (overflow) {
        set_runtime_errno<R>(ENOMEM);
        return answered(nullptr, request);
    }
    if (total == 0) {
        own_release(block);
        return nullptr;
    }
    const word old_usable = own_usable_size(block);
    if (void* resized = own_resize(block, total)) {
        zero_usable_tail(resized, old_usable);
        return resized;
    }
    const auto f = original<R, S, function>();
    void* fresh =
        runtime_resize<R>([=] { return f(nullptr, 1, 1); }, [=](void* seed) { return f(seed, count, size); },
                          [=](void* seed) { f(seed, 0, 0); });
    return move_out(block, answered(fresh, total), total);
}

// operator new: the runtime's new handler and its exception on failure come
// from the original, whose own malloc call lands back in redirected_malloc.
// No mark is held around it, since the exception may leave through here.
template <int R, int S>
void* redirected_new(std::size_t size) {
    if (!thread_inside_original()) {
        if (void* block = own_allocate(size)) {
            return block;
        }
    }
    return original<R, S, void* (*)(std::size_t)>()(size);
}

// The forms of operator new and delete with a block type, file and line,
// which a release runtime takes as the plain forms.
template <int R, int S>
void* redirected_new_debug(std::size_t size, int block_type, const char* file, int line) {
    if (!thread_inside_original()) {
        if (void* block = own_allocate(size)) {
            return block;
        }
    }
    return original<R, S, void* (*)(std::size_t, int, const char*, int)>()(size, block_type, file, line);
}

template <int R, int S>
void redirected_delete_debug(void* block, int block_type, const char* file, int line) {
    if (heap_owns(block)) {
        own_release(block);
        return;
    }
    original_scope scope;
    original<R, S, void (*)(void*, int, const char*, int)>()(block, block_type, file, line);
}

// A null answer to arguments the runtime rejects (EINVAL) is no refusal.
template <int R, int S>
void* redirected_aligned_malloc(std::size_t size, std::size_t alignment) {
    const bool asked = !thread_inside_original() && aligned_arguments_valid(size, alignment, 0);
    if (asked) {
        if (void* block = own_aligned_allocate(size, alignment, 0)) {
            return block;
        }
    }
    original_scope scope;
    void* block = original<R, S, void* (*)(std::size_t, std::size_t)>()(size, alignment);
    return asked ? answered(block, size) : block;
}

template <int R, int S>
void* redirected_aligned_offset_malloc(std::size_t size, std::size_t alignment, std::size_t offset) {
    const bool asked = !thread_inside_original() && aligned_arguments_valid(size, alignment, offset);
    if (asked) {
        if (void* block = own_aligned_allocate(size, alignment, offset)) {
            return block;
        }
    }
    original_scope scope;
    void* block = original<R, S, void* (*)(std::size_t, std::size_t, std::size_t)>()(size, alignment, offset);
    return asked ? answered(block, size) : block;
}

template <int R, int S>
std::size_t redirected_aligned_msize(void* block, std::size_t alignment, std::size_t offset) {
    if (heap_owns(block)) {
        return own_aligned_usable_size(block);
    }
    original_scope scope;
    return original<R, S, std::size_t (*)(void*, std::size_t, std::size_t)>()(block, alignment, offset);
}

// The common part of the aligned resizes: forward runs the whole call in the
// runtime; call(block, size) runs the runtime's function on a block of its
// own, for runtime_resize.
template <int R, typename Forward, typename Call>
void* aligned_resize(void* block, word size, word alignment, word offset, Forward forward, Call call) {
    const bool asked = !thread_inside_original() && aligned_arguments_valid(size, alignment, offset);
    if (block == nullptr && asked) {
        if (void* made = own_aligned_allocate(size, alignment, offset)) {
            return made;
        }
    }
    if (!heap_owns(block)) {
        original_scope scope;
        void* made = forward();
        return asked && size != 0 ? answered(made, size) : made;
    }
    if (size == 0) {
        own_aligned_release(block);
        return nullptr;
    }
    if (!aligned_arguments_valid(size, alignment, offset)) {
        set_runtime_errno<R>(EINVAL);
        return nullptr;
    }
    if (void* resized = own_aligned_resize(block, size, alignment, offset)) {
        return resized;
    }
    // The seed holds one byte past the offset, as the runtime requires.
    void* made =
        runtime_resize<R>([=] { return call(nullptr, offset + 1); },
                          [=](void* seed) { return call(seed, size); }, [=](void* seed) { call(seed, 0); });
    return move_out<own_aligned_usable_size, own_aligned_release>(block, answered(made, size), size);
}

template <int R, int S>
void* redirected_aligned_realloc(void* block, std::size_t size, std::size_t alignment) {
    const auto function = original<R, S, void* (*)(void*, std::size_t, std::size_t)>();
    return aligned_resize<R>(
        block, size, alignment, 0, [=] { return function(block, size, alignment); },
        [=](void* b, word n) { return function(b, n, alignment); });
}

template <int R, int S>
void* redirected_aligned_offset_realloc(void* block, std::size_t size, std::size_t alignment,
                                        std::size_t offset) {
    const auto function = original<R, S, void* (*)(void*, std::size_t, std::size_t, std::size_t)>();
    return aligned_resize<R>(
        block, size, alignment, offset, [=] { return function(block, size, alignment, offset); },
        [=](void* b, word n) { return function(b, n, alignment, offset); });
}

// The aligned resizes that zero what they add, as _recalloc does: forward
// runs the whole call in the runtime, resize resizes to a total.
template <int R, typename Forward, typename Resize>
void* zeroing_aligned_resize(void* block, std::size_t count, std::size_t size, Forward forward,
                             Resize resize) {
    word total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        if (heap_owns(block)) {
            set_runtime_errno<R>(ENOMEM);
            return nullptr;
        }
        original_scope scope;
        return forward();
    }
    const word old_usable = heap_owns(block) ? own_aligned_usable_size(block) : 0;
    void* resized = resize(total);
    // A block of the runtime's comes back zeroed by the runtime.
    if (resized != nullptr && heap_owns(resized)) {
        const word usable = own_aligned_usable_size(resized);
        if (usable > old_usable) {
            std::memset(static_cast<char*>(resized) + old_usable, 0, usable - old_usable);
        }
    }
    return resized;
}

template <int R, int S>
void* redirected_aligned_recalloc(void* block, std::size_t count, std::size_t size, std::size_t alignment) {
    const auto function = original<R, S, void* (*)(void*, std::size_t, std::size_t, std::size_t)>();
    const auto forward = [=] { return function(block, count, size, alignment); };
    return zeroing_aligned_resize<R>(block, count, size, forward, [=](word total) {
        return aligned_resize<R>(block, total, alignment, 0, forward,
                                 [=](void* b, word n) { return function(b, 1, n, alignment); });
    });
}

template <int R, int S>
void* redirected_aligned_offset_recalloc(void* block, std::size_t count, std::size_t size,
                                         std::size_t alignment, std::size_t offset) {
    const auto function =
        original<R, S, void* (*)(void*, std::size_t, std::size_t, std::size_t, std::size_t)>();
    const auto forward = [=] { return function(block, count, size, alignment, offset); };
    return zeroing_aligned_resize<R>(block, count, size, forward, [=](word total) {
        return aligned_resize<R>(block, total, alignment, offset, forward,
                                 [=](void* b, word n) { return function(b, 1, n, alignment, offset); });
    });
}

}  // namespace vellum::redirect
