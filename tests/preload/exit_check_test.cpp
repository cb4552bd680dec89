// The heap walk at exit: a sound heap passes without a word and the process
// goes on; a broken one is reported and ends the process with its own exit
// code.
#include "products/blocks/exit_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/preload/preload_support.h"

namespace vellum::preload::test {
namespace {

struct outcome {
    int status;
    std::string stderr_text;
};

// Runs body in a child whose standard error is captured.
outcome run_capturing_stderr(const std::function<bool()>& body) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    const int status = run_in_child([&] {
        dup2(ends[1], STDERR_FILENO);
        close(ends[0]);
        return body();
    });
    close(ends[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(ends[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(ends[0]);
    return {status, text};
}

TEST(ExitCheck, SoundHeapPassesSilentlyAndReturns) {
    const outcome o = run_capturing_stderr([] {
        void* p = malloc(300);
        free(malloc(200));
        check_heap_at_exit();
        free(p);
        return true;
    });
    EXPECT_TRUE(child_passed(o.status));
    EXPECT_EQ(o.stderr_text, "");
}

TEST(ExitCheck, BrokenHeapIsReportedWithItsExitCode) {
    const outcome o = run_capturing_stderr([] {
        void* freed = malloc(300);
        void* guard = malloc(300);
        chunk* c = chunk_of(freed);
        free(freed);
        // The freed chunk sits in a bin: a changed size no longer matches its footer.
        c->size_word += 2 * CHUNK_ALIGNMENT;
        check_heap_at_exit();
        free(guard);
        return true;
    });
    ASSERT_TRUE(WIFEXITED(o.status));
    EXPECT_EQ(WEXITSTATUS(o.status), HEAP_BROKEN_EXIT_CODE);
    EXPECT_EQ(o.stderr_text.rfind("VellumNew: heap check failed: ", 0), 0u) << o.stderr_text;
}

}  // namespace
}  // namespace vellum::preload::test
