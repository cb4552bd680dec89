// The preload library's table pages and error output, from POSIX calls.
#include <sys/mman.h>
#include <unistd.h>

#include "products/blocks/process_output.h"
#include "products/trace/block_pages.h"

namespace vellum::preload {

namespace trace {

void* map_table_pages(std::uint32_t size) {
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void unmap_table_pages(void* pages, std::uint32_t size) { munmap(pages, size); }

}  // namespace trace

void write_standard_error(const char* text, std::size_t n) {
    // Nothing more can be done about a failed write to standard error.
    if (write(STDERR_FILENO, text, n) < 0) {
        return;
    }
}

void end_process_now(int code) { _exit(code); }

}  // namespace vellum::preload
