// What the system still lets the process commit, read without the heap:
// on Linux the address-space limit (RLIMIT_AS) and, under strict overcommit,
// the system's CommitLimit against Committed_AS; on Windows the commit the
// system reports for the process (GlobalMemoryStatusEx).
#pragma once

#include <cstdint>

namespace vellum::space {

inline constexpr int OVERCOMMIT_UNKNOWN = -1;
inline constexpr int OVERCOMMIT_STRICT = 2;

struct commit_figures {
    // The least that any limit below leaves; known false when none applies.
    bool known;
    std::uint64_t left;

    // Linux: RLIMIT_AS's soft limit, with the address space held against it.
    bool has_address_limit;
    std::uint64_t address_limit;
    std::uint64_t address_held;
    // vm.overcommit_memory (0 heuristic, 1 always, 2 strict), and under
    // strict overcommit /proc/meminfo's two figures.
    int overcommit_mode;
    bool has_system_commit;
    std::uint64_t commit_limit;
    std::uint64_t committed;

    // Windows: the commit limit the system reports for the process and what
    // of it is left.
    bool has_process_commit;
    std::uint64_t process_commit_limit;
    std::uint64_t process_commit_left;
};

// address_held: the address space the process holds now (reserved and
// committed), as the survey counts it.
commit_figures read_commit_figures(std::uint64_t address_held);

}  // namespace vellum::space
