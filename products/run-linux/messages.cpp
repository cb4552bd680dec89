#include "products/run-linux/messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vellum_run {
namespace {

void write_all(int descriptor, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(descriptor, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        done += static_cast<size_t>(written);
    }
}

}  // namespace

void report(const std::string& text) { print_error("vellum-run: " + text + "\n"); }

void report_error(const std::string& text, int error) { report(text + " (" + std::strerror(error) + ")"); }

void print(const std::string& text) { write_all(STDOUT_FILENO, text); }

void print_error(const std::string& text) { write_all(STDERR_FILENO, text); }

}  // namespace vellum_run
