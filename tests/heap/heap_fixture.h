// A fresh heap over a fresh simulated platform for every test, with the
// consistency walk run after every operation.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "heap/heap.h"
#include "heap/heap_check.h"
#include "include/VellumNew.h"
#include "tests/sim/sim_platform.h"
#include "vm/break.h"

namespace vellum::test {

// The simulation's default page size and region size (granularity).
inline constexpr word P = 4096;
inline constexpr word R = 65536;

// The chunks waiting in the unsorted bin.
inline int unsorted_count() {
    int n = 0;
    chunk* head = unsorted_bin(the_heap);
    for (chunk* c = head->forward; c != head; c = c->forward) {
        ++n;
    }
    return n;
}

class heap_test : public ::testing::Test {
  protected:
    // Where the simulation places the break's first range.
    static word base() { return sim::window_base(); }

    void SetUp() override { start(sim::config{}); }

    // Starts over with a fresh simulation laid out by c and a fresh heap.
    void start(const sim::config& c) {
        sim::reset(c);
        sim::fresh_heap();
        live_.clear();
    }

    void TearDown() override { EXPECT_EQ(sim::misuse_count(), 0u) << sim::last_misuse(); }

    // Allocates through the exported entry point and checks the heap.
    void* alloc(word request) {
        void* p = dlmalloc(request);
        if (p != nullptr) {
            live_.push_back(p);
        }
        expect_consistent();
        return p;
    }

    void release(void* p) {
        std::erase(live_, p);
        dlfree(p);
        expect_consistent();
    }

    void expect_consistent() {
        const heap_check_result r = check_heap(live_.data(), static_cast<int>(live_.size()), true);
        EXPECT_TRUE(r.ok) << r.broken << " at 0x" << std::hex << r.address;
    }

    static chunk* chunk_for(void* p) { return chunk_of(p); }
    static word size_for(void* p) { return size_of(chunk_of(p)); }
    static word current_break() { return move_break(0); }

    static bool in_bin(int i, void* p) {
        chunk* head = bin_at(the_heap, i);
        for (chunk* c = head->forward; c != head; c = c->forward) {
            if (c == chunk_of(p)) {
                return true;
            }
        }
        return false;
    }

    std::vector<void*> live_;
};

}  // namespace vellum::test
