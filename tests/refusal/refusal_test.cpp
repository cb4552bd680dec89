// The verdict from figures alone, the report block's text, the space a
// request needs, and the once-per-verdict rule.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "products/refusal/refusal_once.h"
#include "products/refusal/refusal_report.h"
#include "tests/refusal/verdict_cases.h"

namespace {

namespace refusal = vellum::refusal;
namespace space = vellum::space;

TEST(Verdict, TheTableOfFigures) {
    for (const verdict_table::verdict_case& c : verdict_table::CASES) {
        EXPECT_EQ(refusal::decide_verdict(c.figures), c.expected) << c.name;
    }
}

TEST(Verdict, EachHasASentenceOfItsOwn) {
    std::set<std::string> sentences;
    for (unsigned v = 0; v < refusal::VERDICT_COUNT; ++v) {
        sentences.insert(refusal::verdict_sentence(static_cast<refusal::verdict>(v)));
    }
    EXPECT_EQ(sentences.size(), std::size_t{refusal::VERDICT_COUNT});
    EXPECT_EQ(sentences.count("no verdict"), 0u);
}

TEST(SpaceNeeded, ChunkExtraRoundedToWhereAMappingStarts) {
    struct needed_case {
        std::uint64_t request;
        std::uint64_t granularity;
        std::uint64_t needed;
    };
    constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
    for (const needed_case& c : {needed_case{1, 4096, 4096}, needed_case{4096, 4096, 8192},
                                 needed_case{MIB, 65536, MIB + 65536}, needed_case{MIB - 64, 65536, MIB},
                                 needed_case{std::uint64_t{1} << 32, 4096, std::uint64_t{1} << 32},
                                 needed_case{0xfffff000u, 4096, std::uint64_t{1} << 32}}) {
        EXPECT_EQ(refusal::space_needed_for(c.request, c.granularity), c.needed) << c.request;
    }
}

void append(void* context, const char* text, std::size_t n) {
    static_cast<std::string*>(context)->append(text, n);
}

std::string text_of(const refusal::refusal_report& r) {
    std::string text;
    refusal::write_refusal_report(r, vellum::statistics::report_sink{append, &text});
    return text;
}

// A Linux refusal in a fragmented space, with RLIMIT_AS set.
refusal::refusal_report fragmented_linux() {
    refusal::refusal_report r{};
    r.figures = {16 << 20, (16 << 20) + 4096, 0x7fffffff, 0xfffed000u, 900u << 20, 1 << 20, true, 300u << 20};
    r.decided = refusal::decide_verdict(r.figures);
    r.heap_in_use = 5000;
    r.heap_free = 3000;
    r.heap_largest_free_chunk = 2048;
    r.space_known = true;
    r.space.free_total = (900u << 20) + 100;
    r.space.placeable_free_total = 900u << 20;
    r.space.largest_free_size = 1 << 20;
    r.space.largest_free_base = 0x12300000;
    r.space.roomy_free_ranges = 900;
    r.space.out_of_reach = 0x13000;
    r.commit.known = true;
    r.commit.left = 300u << 20;
    r.commit.has_address_limit = true;
    r.commit.address_limit = 1u << 30;
    r.commit.address_held = 724u << 20;
    r.commit.overcommit_mode = 0;
    return r;
}

TEST(Report, OneBlockWithEveryFigure) {
    EXPECT_EQ(text_of(fragmented_linux()),
              "VellumNew: a request for 16777216 bytes (16.0 MiB) was refused\n"
              "  heap: 5000 bytes in use, 3000 bytes free, largest free chunk 2048 bytes\n"
              "  address space: 943718400 bytes (900.0 MiB) free in total, largest free range 1048576 bytes "
              "(1.0 MiB) at 0x12300000, 900 free ranges of 64 KiB or more; 77824 bytes out of the process's "
              "reach\n"
              "  commit: RLIMIT_AS 1073741824 bytes (1024.0 MiB) with 759169024 bytes (724.0 MiB) held; "
              "overcommit 0 (heuristic); 314572800 bytes (300.0 MiB) left\n"
              "  verdict: the address space is in pieces (943718400 bytes (900.0 MiB) free in total, but the "
              "largest range is 1048576 bytes (1.0 MiB)).\n");
}

TEST(Report, CommitLinesOfEachSystem) {
    refusal::refusal_report r = fragmented_linux();
    r.commit = {};
    r.commit.overcommit_mode = space::OVERCOMMIT_STRICT;
    r.commit.has_system_commit = true;
    r.commit.commit_limit = 8u << 20;
    r.commit.committed = 6u << 20;
    r.commit.known = true;
    r.commit.left = 2u << 20;
    EXPECT_NE(
        text_of(r).find("\n  commit: RLIMIT_AS unlimited; overcommit 2 (strict), CommitLimit 8388608 bytes "
                        "(8.0 MiB), Committed_AS 6291456 bytes (6.0 MiB); 2097152 bytes (2.0 MiB) left\n"),
        std::string::npos)
        << text_of(r);
    r.commit = {};
    r.commit.overcommit_mode = 1;
    EXPECT_NE(
        text_of(r).find("\n  commit: RLIMIT_AS unlimited; overcommit 1 (always); no commit limit applies\n"),
        std::string::npos)
        << text_of(r);
    r.commit = {};
    r.commit.overcommit_mode = space::OVERCOMMIT_UNKNOWN;
    r.commit.has_process_commit = true;
    r.commit.process_commit_limit = 3u << 30;
    r.commit.process_commit_left = 1u << 30;
    EXPECT_NE(
        text_of(r).find("\n  commit: 1073741824 bytes (1024.0 MiB) left of the system's commit limit of "
                        "3221225472 bytes (3072.0 MiB)\n"),
        std::string::npos)
        << text_of(r);
}

// Each verdict's line names it and the figure that decided it.
TEST(Report, EachVerdictWithItsFigure) {
    struct line_case {
        refusal::verdict v;
        const char* line;
    };
    for (const line_case& c : {
             line_case{
                 refusal::VERDICT_USED_UP,
                 "  verdict: the address space is used up (943718400 bytes (900.0 MiB) free in total).\n"},
             line_case{refusal::VERDICT_COMMIT_LIMIT,
                       "  verdict: the system's commit limit is reached (314572800 bytes (300.0 MiB) left to "
                       "commit).\n"},
             line_case{
                 refusal::VERDICT_BEYOND_ANY_BLOCK,
                 "  verdict: the request is larger than any block a process can have (a process can hold "
                 "at most 4294889472 bytes (4095.9 MiB)).\n"},
             line_case{
                 refusal::VERDICT_HEAP_LIMIT,
                 "  verdict: the request is above the heap's own limit (the heap takes requests of at most "
                 "2147483647 bytes (2048.0 MiB)).\n"},
         }) {
        refusal::refusal_report r = fragmented_linux();
        r.decided = c.v;
        const std::string text = text_of(r);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
}

TEST(Report, AnUnreadableListIsSaid) {
    refusal::refusal_report r = fragmented_linux();
    r.space_known = false;
    EXPECT_NE(text_of(r).find("\n  address space: the system's list of it could not be read\n"),
              std::string::npos);
}

// The real figures of this process: a request of 4 GiB is beyond any block.
TEST(Report, TakenFromThisProcess) {
    refusal::refusal_report r{};
    refusal::take_refusal_report(std::uint64_t{1} << 32, 0x7fffffff, r);
    EXPECT_TRUE(r.space_known);
    EXPECT_EQ(r.decided, refusal::VERDICT_BEYOND_ANY_BLOCK);
    EXPECT_GT(r.space.placeable_free_total, 0u);
    EXPECT_LE(r.space.largest_free_size, r.space.placeable_free_total);
    EXPECT_EQ(r.figures.usable_space, space::usable_space(r.space));
    refusal::take_refusal_report(1 << 20, 0x7fffffff, r);
    EXPECT_EQ(r.decided, refusal::VERDICT_USED_UP) << "a space with room and no limit gives the fallback";
}

// The flags are the process's own, so the whole rule is one test: threads
// racing for the first verdict, then each other verdict in turn.
TEST(Once, EachVerdictIsReportedOnce) {
    constexpr int THREADS = 8;
    std::atomic<int> firsts{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&] {
            while (!go.load()) {
            }
            firsts += refusal::first_of_verdict(refusal::VERDICT_USED_UP) ? 1 : 0;
        });
    }
    go = true;
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(firsts.load(), 1);
    EXPECT_FALSE(refusal::every_verdict_reported());
    for (unsigned v = refusal::VERDICT_USED_UP + 1; v < refusal::VERDICT_COUNT; ++v) {
        EXPECT_TRUE(refusal::first_of_verdict(static_cast<refusal::verdict>(v))) << v;
        EXPECT_FALSE(refusal::first_of_verdict(static_cast<refusal::verdict>(v))) << v;
        EXPECT_EQ(refusal::every_verdict_reported(), v + 1 == refusal::VERDICT_COUNT) << v;
    }
}

}  // namespace
