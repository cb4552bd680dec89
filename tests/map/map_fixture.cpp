// Draws the address-space map of a made-up process described in a fixture
// file, for check_map.py to compare with what the file says to expect.
//   map_fixture FIXTURE OUTPUT.svg
// Fixture lines (the checker reads the "expect" ones):
//   reachable END | granularity STEP | space BASE SIZE KIND [NAME] | break BASE SIZE | mapped BASE SIZE
//   in_use BASE SIZE | class K BLOCKS | mapped_blocks BLOCKS | heap_partial | title TEXT | verdict TEXT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "products/map/space_map.h"

namespace {

using vellum::map::space_kind;

struct kind_name {
    const char* name;
    space_kind kind;
};

constexpr kind_name KIND_NAMES[] = {
    {"free", space_kind::free_space},
    {"unreachable", space_kind::unreachable},
    {"other_reserved", space_kind::other_reserved},
    {"other_committed", space_kind::other_committed},
    {"thread_stack", space_kind::thread_stack},
    {"image", space_kind::image},
    {"heap_mapping", space_kind::heap_mapping},
    {"heap_free", space_kind::heap_free},
    {"heap_in_use", space_kind::heap_in_use},
};

bool kind_of(const char* name, space_kind& out) {
    for (const kind_name& k : KIND_NAMES) {
        if (std::strcmp(k.name, name) == 0) {
            out = k.kind;
            return true;
        }
    }
    return false;
}

struct fixture {
    std::vector<vellum::map::space_region> space;
    std::deque<std::string> names;  // the regions' names; a deque never moves them
    vellum::map::heap_cells heap{};
    vellum::map::space_map_input input{};
    std::string title, verdict;
};

std::string rest_of(const char* line, int skip) {
    std::string text(line + skip);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    while (!text.empty() && text.front() == ' ') {
        text.erase(0, 1);
    }
    return text;
}

bool read_line(fixture& f, const char* line) {
    char word[32] = {}, kind[32] = {};
    unsigned long long base = 0, size = 0;
    int used = 0;
    if (std::sscanf(line, "%31s%n", word, &used) != 1 || word[0] == '#' ||
        std::strncmp(word, "expect", 6) == 0) {
        return true;
    }
    const std::string w = word;
    if (w == "granularity") {
        return std::sscanf(line + used, "%llx", &base) == 1 &&
               (f.input.placement_granularity = static_cast<std::uint32_t>(base), true);
    }
    if (w == "reachable") {
        return std::sscanf(line + used, "%llx", &base) == 1 && (f.input.reachable_end = base, true);
    }
    if (w == "space") {
        int more = 0;
        if (std::sscanf(line + used, "%llx %llx %31s%n", &base, &size, kind, &more) != 3) {
            return false;
        }
        vellum::map::space_region r{base, size, space_kind::free_space, nullptr};
        const std::string name = rest_of(line, used + more);
        if (!kind_of(kind, r.kind)) {
            return false;
        }
        if (!name.empty()) {
            f.names.push_back(name);
            r.name = f.names.back().c_str();
        }
        f.space.push_back(r);
        return true;
    }
    if (w == "break" || w == "mapped" || w == "in_use") {
        vellum::map::cell_bytes& cells = w == "break"    ? f.heap.breaks
                                         : w == "mapped" ? f.heap.mapped
                                                         : f.heap.in_use;
        return std::sscanf(line + used, "%llx %llx", &base, &size) == 2 &&
               (vellum::map::add_to_cells(cells, base, size), true);
    }
    if (w == "class") {
        unsigned k = 0, blocks = 0;
        return std::sscanf(line + used, "%u %u", &k, &blocks) == 2 && k < 32 &&
               (f.input.class_blocks[k] = blocks, true);
    }
    if (w == "mapped_blocks") {
        return std::sscanf(line + used, "%u", &f.input.mapped_blocks) == 1;
    }
    if (w == "heap_partial") {
        f.input.heap_partial = true;
        return true;
    }
    if (w == "title" || w == "verdict") {
        (w == "title" ? f.title : f.verdict) = rest_of(line, used);
        return true;
    }
    return false;
}

void write_to_file(void* context, const char* text, std::size_t n) {
    std::fwrite(text, 1, n, static_cast<std::FILE*>(context));
}

vellum::map::map_scratch scratch;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: map_fixture FIXTURE OUTPUT.svg\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "r");
    if (in == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    static fixture f;
    f.input.reachable_end = vellum::map::SPACE_END;
    char line[1024];
    for (int number = 1; std::fgets(line, sizeof line, in) != nullptr; ++number) {
        if (!read_line(f, line)) {
            std::fprintf(stderr, "%s:%d: cannot read: %s", argv[1], number, line);
            return 1;
        }
    }
    std::fclose(in);
    f.input.space = f.space.data();
    f.input.space_count = static_cast<unsigned>(f.space.size());
    f.input.heap = &f.heap;
    f.input.title = f.title.empty() ? nullptr : f.title.c_str();
    f.input.verdict = f.verdict.empty() ? nullptr : f.verdict.c_str();
    std::FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    vellum::map::render_space_map(f.input, scratch, vellum::map::map_sink{write_to_file, out});
    return std::fclose(out) == 0 ? 0 : 1;
}
