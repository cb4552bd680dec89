// A C++ program of the ordinary kind: containers, strings, streams,
// exceptions and threads, printing results that depend on nothing but its
// own work. Run with the redirect DLL in the process, it also requires that
// every kind of block it makes comes from the redirect's heap, and says so
// on standard error only, so that standard output is the same either way.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "redirect_probe.h"

namespace {

constexpr int THREADS = 4;
constexpr int WORDS_PER_THREAD = 20000;
constexpr int THROWS = 500;

// Null when the query finds no redirect to ask. main sets it before any workload runs, so the
// threads only read it.
redirect_owns_function owns;
// A plain int without atomics: the single-threaded workloads raise it directly, the threads only
// while they hold the mutex in threads(). It stays 0 without the redirect.
int foreign_blocks;

// Counts a block that should be the redirect's but is not.
void expect_owned(const void* block, const char* what) {
    if (owns != nullptr && !owns(block)) {
        // The count is compared before it is raised, so the first five foreign blocks are printed
        // and later ones are only counted.
        if (foreign_blocks++ < 5) {
            std::fprintf(stderr, "cpp_workload: %s at %p is not the redirect's\n", what, block);
        }
    }
}

// Writes n in base 26, lowest digit first, with 'a' for 0, then adds n % 7 letters 'x'. For n = 27
// the digits are 1 and 1 and the padding is 6, which gives "bbxxxxxx"; n = 0 still gives "a",
// because the loop body runs once before its test.
std::string word_for(unsigned n) {
    // Taken before the loop, which divides n down to 0.
    const unsigned padding = n % 7;
    std::string w;
    do {
        w.push_back(static_cast<char>('a' + n % 26));
        n /= 26;
    } while (n != 0);
    return w + std::string(padding, 'x');
}

unsigned long long containers() {
    std::map<std::string, std::vector<int>> index;
    std::unordered_map<int, std::string> names;
    for (unsigned i = 0; i < 30000; ++i) {
        // The unsigned product wraps modulo 2^32 before % 5000 applies, so the words come in a
        // scattered order that is the same on every run, with at most 5000 different ones.
        const std::string w = word_for(i * 2654435761u % 5000);
        index[w].push_back(static_cast<int>(i));
        // Each key is written seven or eight times and the last write stays: key 5 ends with the
        // entry for i = 28005, key 2005 with the one for i = 26005.
        names[static_cast<int>(i % 4000)] = w + "-" + std::to_string(i);
    }
    expect_owned(index.begin()->second.data(), "a vector's elements");
    unsigned long long sum = 0;
    // The sum depends on the order of the visit, which is sorted in a std::map. The unordered map
    // has no fixed order, so it is read below by key instead.
    for (const auto& [word, positions] : index) {
        sum = sum * 31 + word.size() + positions.size();
    }
    for (int k = 0; k < 4000; k += 97) {
        sum += names[k].size();
    }
    return sum;
}

std::string strings() {
    std::ostringstream out;
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text += word_for(static_cast<unsigned>(i) * 7919u);
        text += ' ';
    }
    // 2000 words of at least one letter, each with a space, make 4000 characters or more, too many
    // for a string's inline buffer, so data() points to a heap block.
    expect_owned(text.data(), "a long string");
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string w; in >> w;) {
        parts.push_back(w);
    }
    // std::unique drops only equal neighbours, so the sort must come first.
    std::sort(parts.begin(), parts.end());
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
    out << parts.size() << " distinct of 2000, first " << parts.front() << ", last " << parts.back();
    return out.str();
}

int exceptions() {
    int caught = 0;
    for (int i = 0; i < THROWS; ++i) {
        try {
            // Of the 500 rounds, 167 have i divisible by 3 and add 2 each; the other 333 read past
            // the end of a vector of i elements and add 1 each. The result is 334 + 333 = 667.
            if (i % 3 == 0) {
                throw std::runtime_error("failure number " + std::to_string(i));
            }
            std::vector<int> v(static_cast<std::size_t>(i));
            (void)v.at(static_cast<std::size_t>(i) + 1);
        } catch (const std::out_of_range&) {
            caught += 1;
        } catch (const std::runtime_error& e) {
            caught += std::strlen(e.what()) > 0 ? 2 : 0;
        }
    }
    return caught;
}

unsigned long long threads() {
    std::mutex m;
    // One slot per thread, and the vector is never resized while they run, so the slots need no
    // lock.
    std::vector<unsigned long long> totals(THREADS);
    std::vector<std::thread> pool;
    for (int t = 0; t < THREADS; ++t) {
        // t is copied because the loop goes on changing it; totals and m are borrowed, which holds
        // because every thread is joined before they go out of scope.
        pool.emplace_back([t, &totals, &m] {
            std::vector<std::unique_ptr<std::string>> held;
            unsigned long long total = 0;
            for (int i = 0; i < WORDS_PER_THREAD; ++i) {
                held.push_back(std::make_unique<std::string>(word_for(static_cast<unsigned>(i * (t + 3)))));
                // Keeps the newest 64 words and frees the oldest, so blocks live across many other
                // allocations. Only freed words are counted: 20000 - 64 = 19936 per thread.
                if (held.size() > 64) {
                    total += held.front()->size();
                    held.erase(held.begin());
                }
            }
            {
                // expect_owned raises a plain counter shared by all the threads.
                std::lock_guard<std::mutex> hold(m);
                expect_owned(held.back().get(), "a block made on a thread");
            }
            totals[static_cast<std::size_t>(t)] = total;
        });
    }
    // The totals may be read only after every join; the order in which threads finish does not
    // affect the sum.
    for (auto& thread : pool) {
        thread.join();
    }
    return std::accumulate(totals.begin(), totals.end(), 0ull);
}

}  // namespace

int main() {
    owns = redirect_owns_query();
    if (owns != nullptr) {
        int* number = new int(7);
        void* block = std::malloc(1000);
        expect_owned(number, "a block from operator new");
        expect_owned(block, "a block from malloc");
        delete number;
        std::free(block);
    }
    std::printf("containers %llu\n", containers());
    std::printf("strings %s\n", strings().c_str());
    std::printf("exceptions %d\n", exceptions());
    std::printf("threads %llu\n", threads());
    if (owns != nullptr) {
        std::fprintf(stderr, "cpp_workload: on the redirect, %d foreign blocks\n", foreign_blocks);
    }
    return foreign_blocks == 0 ? 0 : 1;
}
