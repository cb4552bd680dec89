// The survey on Linux: /proc/self/maps, with the gaps between mappings as
// the free space, and the user space limit and the lowest mappable address
// as the edges of what the process can ever have.
#include <fcntl.h>
#include <sys/personality.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>

#include "products/space/maps_lines.h"
#include "products/space/survey_walk.h"

namespace vellum::space {

namespace {

// The top of a 32-bit process's space: under a 64-bit kernel all but the
// last page pair, under a 32-bit kernel (or with ADDR_LIMIT_3GB) the usual
// 3 GiB split.
constexpr std::uint64_t COMPAT_USER_LIMIT = 0xFFFFE000u;
constexpr std::uint64_t SPLIT_USER_LIMIT = 0xC0000000u;
// vm.mmap_min_addr when it cannot be read: its usual value.
constexpr std::uint64_t USUAL_LOWEST_MAPPABLE = 0x10000;
constexpr std::size_t SMALL_FILE_SIZE = 64;
// The files that some mapping runs as code: their other mappings are parts
// of the same image. More than a process loads, as a rule; past it, an
// image's data pieces read as mapped files.
constexpr std::size_t IMAGE_FILE_CAPACITY = 512;
constexpr std::size_t NAME_CAPACITY = 256;

std::uint64_t lowest_mappable() {
    const int fd = open("/proc/sys/vm/mmap_min_addr", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return USUAL_LOWEST_MAPPABLE;
    }
    char text[SMALL_FILE_SIZE];
    const ssize_t n = read(fd, text, sizeof text);
    close(fd);
    std::uint64_t value = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    return n > 0 ? value : USUAL_LOWEST_MAPPABLE;
}

std::uint64_t user_space_limit() {
    constexpr unsigned QUERY_PERSONALITY = 0xffffffffu;
    if ((static_cast<unsigned>(personality(QUERY_PERSONALITY)) & ADDR_LIMIT_3GB) != 0) {
        return SPLIT_USER_LIMIT;
    }
    utsname system{};
    if (uname(&system) == 0 && std::strcmp(system.machine, "x86_64") == 0) {
        return COMPAT_USER_LIMIT;
    }
    return SPLIT_USER_LIMIT;
}

struct image_files {
    std::uint64_t files[IMAGE_FILE_CAPACITY];
    std::size_t count;

    bool holds(std::uint64_t file) const {
        for (std::size_t i = 0; i < count; ++i) {
            if (files[i] == file) {
                return true;
            }
        }
        return false;
    }
};

void note_image_file(void* context, const maps_line& line) {
    auto& images = *static_cast<image_files*>(context);
    if (line.file != 0 && line.executable && images.count < IMAGE_FILE_CAPACITY && !images.holds(line.file)) {
        images.files[images.count++] = line.file;
    }
}

struct region_walk {
    region_visitor visit;
    void* context;
    region_detail detail;
    const image_files* images;
    std::uint64_t lowest;
    std::uint64_t limit;
    std::uint64_t cursor;
    std::uint64_t page_size;
    // The end of the last guard page seen: one page of anonymous memory
    // that nothing may touch, as glibc puts below each thread's stack.
    std::uint64_t guard_end;
    bool going;
    char name[NAME_CAPACITY];
};

void emit(region_walk& w, std::uint64_t base, std::uint64_t end, region_state state, region_kind kind,
          const char* name) {
    if (w.going && end > base) {
        w.going = w.visit(w.context, region{base, end - base, state, kind, name});
    }
}

// Unheld space up to end: free where the process may map, out of reach
// below the lowest mappable address and above the limit.
void emit_gap(region_walk& w, std::uint64_t end) {
    const std::uint64_t base = w.cursor;
    if (end <= base) {
        return;
    }
    const std::uint64_t free_base = base > w.lowest ? base : w.lowest;
    const std::uint64_t free_end = end < w.limit ? end : w.limit;
    if (free_base >= free_end) {
        emit(w, base, end, region_state::out_of_reach, region_kind::none, nullptr);
        return;
    }
    emit(w, base, free_base, region_state::out_of_reach, region_kind::none, nullptr);
    emit(w, free_base, free_end, region_state::free, region_kind::none, nullptr);
    emit(w, free_end, end, region_state::out_of_reach, region_kind::none, nullptr);
}

region_kind kind_of(const region_walk& w, const maps_line& line) {
    if (line.file != 0) {
        return w.images->holds(line.file) ? region_kind::image : region_kind::mapped_file;
    }
    constexpr char STACK_NAME[] = "[stack";  // also "[stack:tid]" on older kernels
    if (line.name_length >= sizeof STACK_NAME - 1 &&
        std::memcmp(line.name, STACK_NAME, sizeof STACK_NAME - 1) == 0) {
        return region_kind::stack;
    }
    if (line.name_length == 0 && line.writable && line.start == w.guard_end) {
        return region_kind::stack;
    }
    return region_kind::private_memory;
}

const char* name_of(region_walk& w, const maps_line& line) {
    if (w.detail == region_detail::states_only || line.name_length == 0) {
        return nullptr;
    }
    const std::size_t n = line.name_length < NAME_CAPACITY - 1 ? line.name_length : NAME_CAPACITY - 1;
    std::memcpy(w.name, line.name, n);
    w.name[n] = '\0';
    return w.name;
}

void see_mapping(void* context, const maps_line& line) {
    auto& w = *static_cast<region_walk*>(context);
    if (!w.going || line.end <= w.cursor) {
        return;
    }
    emit_gap(w, line.start);
    // An inaccessible private mapping is address space held in reserve.
    const bool reserved = !line.readable && !line.writable && !line.executable && line.file == 0;
    const std::uint64_t base = line.start > w.cursor ? line.start : w.cursor;
    emit(w, base, line.end, reserved ? region_state::reserved : region_state::committed, kind_of(w, line),
         name_of(w, line));
    const bool guard = reserved && line.name_length == 0 && line.end - line.start == w.page_size;
    w.guard_end = guard ? line.end : 0;
    w.cursor = line.end;
}

}  // namespace

std::uint64_t placement_granularity() { return static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)); }

bool walk_regions(region_visitor visit, void* context, region_detail detail) {
    image_files images{};
    if (detail == region_detail::full && !read_maps_lines(note_image_file, &images)) {
        return false;
    }
    region_walk w{};
    w.visit = visit;
    w.context = context;
    w.detail = detail;
    w.images = &images;
    w.lowest = lowest_mappable();
    w.limit = user_space_limit();
    w.page_size = placement_granularity();
    w.going = true;
    if (!read_maps_lines(see_mapping, &w)) {
        return false;
    }
    emit_gap(w, ADDRESS_SPACE_END);
    return true;
}

}  // namespace vellum::space
