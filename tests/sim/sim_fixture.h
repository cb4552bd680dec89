// The base of every test that runs the allocator over the simulated
// platform: a fresh simulation and a fresh heap before each test, and no
// call that broke the platform contract by its end.
#pragma once

#include <gtest/gtest.h>

#include "tests/sim/sim_platform.h"

namespace vellum::test {

class sim_fixture : public ::testing::Test {
  protected:
    // A test class overrides this to lay the simulation out differently.
    virtual sim::config sim_config() const { return sim::config{}; }

    void SetUp() override {
        sim::reset(sim_config());
        sim::fresh_heap();
    }

    void TearDown() override { EXPECT_EQ(sim::misuse_count(), 0u) << "last misuse: " << sim::last_misuse(); }
};

}  // namespace vellum::test
