// Loads the real VellumNew.dll under Windows (Wine) and checks it from the
// outside: its exports, its version resource, the self-registration pair, the
// runtime-heap service with its handler rules, the heap service with several
// threads, and a second load after an unload.
//
// Usage: dll_test PATH-TO-VellumNew.dll
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "../support/check.h"
#include "vellum_version.h"

namespace {

using vellum::test_support::check;
using vellum::test_support::failures;

using dlmalloc_fn = void* (*)(unsigned int);
using dlfree_fn = void (*)(void*);
using register_fn = HRESULT(WINAPI*)();
using handler_fn = int (*)(unsigned int);
using vellum_new_fn = void* (*)(unsigned int);
using vellum_delete_fn = void (*)(void*);
using set_handler_fn = handler_fn (*)(handler_fn);

// Pointers into one loaded instance of the DLL. They go stale when the module is unloaded, so main
// binds a second set after loading it again.
struct dll_functions {
    dlmalloc_fn dlmalloc;
    dlfree_fn dlfree;
    register_fn register_server;
    register_fn unregister_server;
    vellum_new_fn vellum_new;
    vellum_delete_fn vellum_delete;
    set_handler_fn set_new_handler;
};

// The order matters: bind picks these names by index and casts each to the type of its slot, so a
// name moved here would be called through the wrong signature.
const char* const EXPORTED_NAMES[] = {
    "dlmalloc",
    "dlfree",
    "DllRegisterServer",
    "DllUnregisterServer",
    "?VellumNew@@YAPAXI@Z",
    "?VellumDelete@@YAXPAX@Z",
    "?VellumSetNewHandler@@YAP6AHI@ZP6AHI@Z@Z",
};

// Names the functions have inside the module; none may leak into the exports.
const char* const HIDDEN_NAMES[] = {
    "DllRegisterServer@0", "DllUnregisterServer@0",        "_Z9VellumNewj",
    "_Z12VellumDeletePv",  "_Z19VellumSetNewHandlerPFijE", "DllMain",
    "DllMain@12",
};

// Wine passes Unix paths through unchanged; Windows functions want drive Z:.
void windows_path(const char* path, char* out, std::size_t out_size) {
    // A path such as /tmp/a.dll becomes Z:\tmp\a.dll, and a relative path only has its slashes
    // turned. Text that does not fit is cut off but still terminated, so the loop below stops.
    std::snprintf(out, out_size, "%s%s", path[0] == '/' ? "Z:" : "", path);
    for (char* c = out; *c != '\0'; ++c) {
        if (*c == '/') {
            *c = '\\';
        }
    }
}

// A name that is not exported gives a null pointer, which all_bound catches later. The step
// through void* avoids a direct cast between unrelated function types.
template <typename F>
F find(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

void check_exports(HMODULE module) {
    char what[160];
    for (const char* name : EXPORTED_NAMES) {
        std::snprintf(what, sizeof what, "GetProcAddress finds %s", name);
        check(GetProcAddress(module, name) != nullptr, what);
    }
    for (const char* name : HIDDEN_NAMES) {
        std::snprintf(what, sizeof what, "%s is not exported", name);
        check(GetProcAddress(module, name) == nullptr, what);
    }
}

// Does not fail by itself: missing functions stay null in the result.
dll_functions bind(HMODULE module) {
    return dll_functions{
        find<dlmalloc_fn>(module, EXPORTED_NAMES[0]),    find<dlfree_fn>(module, EXPORTED_NAMES[1]),
        find<register_fn>(module, EXPORTED_NAMES[2]),    find<register_fn>(module, EXPORTED_NAMES[3]),
        find<vellum_new_fn>(module, EXPORTED_NAMES[4]),  find<vellum_delete_fn>(module, EXPORTED_NAMES[5]),
        find<set_handler_fn>(module, EXPORTED_NAMES[6]),
    };
}

// Must hold before any member is called, since the checks that follow call through the pointers
// without testing them.
bool all_bound(const dll_functions& f) {
    return f.dlmalloc && f.dlfree && f.register_server && f.unregister_server && f.vellum_new &&
           f.vellum_delete && f.set_new_handler;
}

// --- Version resource -------------------------------------------------------

struct version_string {
    const char* key;
    const char* expected;  // null: any non-empty text
};

// The expected text selects one of three rules: null accepts any non-empty value, a text of zero
// length demands an empty or absent value, and anything else must match exactly.
const version_string VERSION_STRINGS[] = {
    {"OLESelfRegister", ""},
    {"OriginalFilename", "VellumNew.DLL"},
    {"InternalName", "VellumNew.DLL"},
    {"FileVersion", VELLUMNEW_VERSION_STRING},
    {"ProductVersion", VELLUMNEW_VERSION_STRING},
    {"CompanyName", nullptr},
    {"FileDescription", nullptr},
    {"ProductName", nullptr},
    {"LegalCopyright", nullptr},
};

// Reads the resource from the file by path, not through the loaded module. Without the data
// nothing below can run, so the early steps return; later mismatches are only counted.
void check_version_resource(const char* path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    check(size != 0, "the DLL has a version resource");
    if (size == 0) {
        return;
    }
    // VerQueryValueA hands out pointers into this buffer and copies nothing, so it must stay
    // untouched while fixed, translation and value are in use. Being static also keeps 16 KiB off
    // the stack.
    static char data[16384];
    check(size <= sizeof data, "the version resource fits the buffer");
    // The size is tested first so that a resource too large for the buffer is never read into it.
    if (size > sizeof data || !GetFileVersionInfoA(path, 0, size, data)) {
        check(false, "GetFileVersionInfo reads the version resource");
        return;
    }

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    check(VerQueryValueA(data, "\\", reinterpret_cast<void**>(&fixed), &length) && length >= sizeof *fixed,
          "the fixed version block is present");
    if (fixed != nullptr) {
        // Each half packs two 16-bit numbers, the first in the high word. A version 1.2.3 gives
        // 0x00010002 here and 0x00030000 below, where the low word stays zero.
        const DWORD version_ms = (VELLUMNEW_VERSION_MAJOR << 16) | VELLUMNEW_VERSION_MINOR;
        const DWORD version_ls = VELLUMNEW_VERSION_PATCH << 16;
        check(fixed->dwSignature == 0xFEEF04BDu, "fixed block signature");
        check(fixed->dwFileType == VFT_DLL, "file type is VFT_DLL");
        check(fixed->dwFileVersionMS == version_ms && fixed->dwFileVersionLS == version_ls,
              "binary file version is the project version");
        check(fixed->dwProductVersionMS == version_ms && fixed->dwProductVersionLS == version_ls,
              "binary product version is the project version");
    }

    WORD* translation = nullptr;
    // The words are read only after the query succeeds and reports at least four bytes. 1200 is
    // 0x04B0, so the pair spells the 040904b0 used as the table name in the queries below.
    check(
        VerQueryValueA(data, "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) &&
            length >= 2 * sizeof(WORD) && translation[0] == 0x0409 && translation[1] == 1200,
        "translation is US English, Unicode (040904b0)");

    char what[160];
    for (const version_string& entry : VERSION_STRINGS) {
        char query[96];
        std::snprintf(query, sizeof query, "\\StringFileInfo\\040904b0\\%s", entry.key);
        char* value = nullptr;
        length = 0;
        bool found = VerQueryValueA(data, query, reinterpret_cast<void**>(&value), &length) != 0;
        std::snprintf(what, sizeof what, "string table 040904b0 holds %s", entry.key);
        check(found, what);
        // A missing entry counts as one failure, and its value is not compared as well.
        if (!found) {
            continue;
        }
        std::snprintf(what, sizeof what, "%s has the expected value", entry.key);
        if (entry.expected == nullptr) {
            check(value != nullptr && value[0] != '\0', what);
        } else if (entry.expected[0] == '\0') {
            check(value == nullptr || value[0] == '\0', what);
        } else {
            check(value != nullptr && std::strcmp(value, entry.expected) == 0, what);
        }
    }
}

// --- Self-registration ------------------------------------------------------

void check_self_registration(const dll_functions& f) {
    // Any order, any number of times: always S_OK.
    register_fn sequence[] = {f.unregister_server, f.register_server, f.register_server, f.unregister_server,
                              f.register_server};
    // Once a call returns something other than S_OK, the && skips the remaining calls.
    bool all_ok = true;
    for (register_fn call : sequence) {
        all_ok = all_ok && call() == S_OK;
    }
    check(all_ok, "DllRegisterServer and DllUnregisterServer return S_OK in any order");
}

// --- Runtime-heap service -----------------------------------------------------

// More than msvcrt's malloc can ever give a 32-bit process.
constexpr unsigned int IMPOSSIBLE_SIZE = 0xFFFFFFF0u;

// A handler receives nothing but the size, so what it needs and what it records live in these
// globals. set_handler gives replacing_handler a way back into the DLL; check_runtime_heap fills
// it before any handler is installed.
set_handler_fn set_handler = nullptr;
unsigned int handler_calls = 0;
unsigned int handler_last_size = 0;
unsigned int handler_yes_left = 0;
// Goes false when a later call of the same count brings a different size, and stays so until
// reset_counts.
bool handler_sizes_same = true;

// The first call after a reset has nothing to compare with, so it only records its size.
void count_call(unsigned int size) {
    if (handler_calls > 0 && size != handler_last_size) {
        handler_sizes_same = false;
    }
    ++handler_calls;
    handler_last_size = size;
}

// Leaves handler_yes_left alone; a test that installs retrying_handler sets that itself.
void reset_counts() {
    handler_calls = 0;
    handler_last_size = 0;
    handler_sizes_same = true;
}

// Asks for another round handler_yes_left times, then gives up.
int retrying_handler(unsigned int size) {
    count_call(size);
    if (handler_yes_left == 0) {
        return 0;
    }
    --handler_yes_left;
    return 1;
}

// Returning 0 ends the request, and returning 1 asks for another attempt.
int giving_up_handler(unsigned int size) {
    count_call(size);
    return 0;
}

// Installs giving_up_handler and asks for another round.
int replacing_handler(unsigned int size) {
    count_call(size);
    set_handler(giving_up_handler);
    return 1;
}

// Address space held so that a large malloc fails until a handler frees it.
constexpr unsigned int BALLAST_PIECE = 16u << 20;
// 256 pieces of 16 MiB make 4 GiB, the whole range of a 32-bit address, so in such a process the
// reservation fails before the array is full.
constexpr unsigned int MAX_BALLAST = 256;
void* ballast[MAX_BALLAST];
unsigned int ballast_count = 0;

void fill_address_space() {
    while (ballast_count < MAX_BALLAST) {
        // Reserving without committing uses up addresses but no memory, which is all that is
        // needed to make a large request fail.
        void* piece = VirtualAlloc(nullptr, BALLAST_PIECE, MEM_RESERVE, PAGE_NOACCESS);
        if (piece == nullptr) {
            break;
        }
        ballast[ballast_count++] = piece;
    }
}

void release_ballast() {
    while (ballast_count > 0) {
        // MEM_RELEASE requires a size of 0 and the base address that VirtualAlloc returned.
        // Counting down as pieces go makes a second call do nothing.
        VirtualFree(ballast[--ballast_count], 0, MEM_RELEASE);
    }
}

int room_making_handler(unsigned int size) {
    count_call(size);
    release_ballast();
    return 1;
}

// The handler slot in the DLL is shared by all the steps here, so their order matters: each one
// relies on the handler left by the one before or installs its own. The handler found at load is
// kept in initial and put back at the end.
void check_runtime_heap(const dll_functions& f) {
    set_handler = f.set_new_handler;

    // Installing a handler returns the previous one, which is how the default is obtained.
    handler_fn initial = f.set_new_handler(giving_up_handler);
    check(initial != nullptr, "the slot holds a default handler at load");
    check(initial != nullptr && initial(100) == 0, "the default handler gives up");
    check(f.set_new_handler(initial) == giving_up_handler, "VellumSetNewHandler returns the handler before");

    void* block = f.vellum_new(64);
    check(block != nullptr, "VellumNew(64) gives a block");
    if (block != nullptr) {
        // Writing all 64 bytes shows that the block is really usable before it goes back.
        std::memset(block, 0x5A, 64);
        f.vellum_delete(block);
    }
    // Nothing is compared here; the call only has to return.
    f.vellum_delete(nullptr);

    void* empty = f.vellum_new(0);
    check(empty != nullptr, "VellumNew(0) gives what msvcrt's malloc(0) gives: a block");
    f.vellum_delete(empty);

    // Default handler: one malloc, one handler call, null.
    check(f.vellum_new(IMPOSSIBLE_SIZE) == nullptr, "VellumNew fails with the default handler");

    // A handler that says yes k times and then no is called k + 1 times.
    constexpr unsigned int yes_rounds = 3;
    reset_counts();
    // With three rounds left the handler answers 1, 1, 1 and then 0, which makes four calls.
    handler_yes_left = yes_rounds;
    f.set_new_handler(retrying_handler);
    check(f.vellum_new(IMPOSSIBLE_SIZE) == nullptr, "VellumNew fails when the handler finally gives up");
    check(handler_calls == yes_rounds + 1, "the handler is called once per failed round");
    check(handler_sizes_same && handler_last_size == IMPOSSIBLE_SIZE, "the handler sees the requested size");

    // A handler that installs another takes effect within the same call.
    reset_counts();
    f.set_new_handler(replacing_handler);
    check(f.vellum_new(IMPOSSIBLE_SIZE) == nullptr, "VellumNew fails after the replacement gives up");
    // The first call goes to replacing_handler, which answers 1; the second goes to
    // giving_up_handler, which answers 0 and ends the request.
    check(handler_calls == 2, "the handler installed by a handler is called in the same VellumNew");
    // This also puts the default back, which the next step depends on.
    check(f.set_new_handler(initial) == giving_up_handler, "the replacement is the installed handler");

    // Restoring the default restores the initial behaviour: no handler of ours runs.
    reset_counts();
    // The count is read after the request because && evaluates its left side first.
    check(f.vellum_new(IMPOSSIBLE_SIZE) == nullptr && handler_calls == 0, "the default is back in the slot");

    // An empty slot gives up instead of calling through null.
    f.set_new_handler(nullptr);
    check(f.vellum_new(IMPOSSIBLE_SIZE) == nullptr, "VellumNew with a null handler returns null");

    // A handler that makes room lets the next round succeed.
    constexpr unsigned int large_size = 2 * BALLAST_PIECE;
    reset_counts();
    f.set_new_handler(room_making_handler);
    // Filling stops once no 16 MiB piece can be reserved, so a 32 MiB request finds no gap until
    // room_making_handler releases the pieces.
    fill_address_space();
    void* large = f.vellum_new(large_size);
    // Does nothing if the handler already ran. If it did not, this returns the address space
    // before the later checks need it.
    release_ballast();
    check(large != nullptr, "VellumNew succeeds after the handler made room");
    check(handler_calls == 1, "the handler that made room was called once");
    f.vellum_delete(large);

    // The slot must not keep pointing at a handler whose counters belong to a finished test.
    f.set_new_handler(initial);
}

// --- Heap service -----------------------------------------------------------

constexpr unsigned int CHUNK_ALIGNMENT = 8;
// Runs from an empty request to 2 MiB, with 12 and 13 on either side of a multiple of four.
constexpr unsigned int BLOCK_SIZES[] = {0, 1, 8, 12, 13, 100, 1000, 4096, 65536, 300000, 2u << 20};

// The eleven indices give the bytes 0x31 to 0x77 in steps of 7, all different, so a block written
// over by another is recognised.
unsigned char pattern(unsigned int index) { return static_cast<unsigned char>(0x31 + 7 * index); }

// A size of 0 is true without reading the block, which suits blocks from dlmalloc(0).
bool holds(const void* block, unsigned int size, unsigned char byte) {
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    for (unsigned int i = 0; i < size; ++i) {
        if (bytes[i] != byte) {
            return false;
        }
    }
    return true;
}

// All blocks are filled before any is verified, because an overlap shows only after the later
// block has been written.
void check_heap(const dll_functions& f) {
    constexpr unsigned int count = sizeof BLOCK_SIZES / sizeof BLOCK_SIZES[0];
    void* blocks[count];
    bool all_given = true;
    bool all_aligned = true;
    for (unsigned int i = 0; i < count; ++i) {
        blocks[i] = f.dlmalloc(BLOCK_SIZES[i]);
        all_given = all_given && blocks[i] != nullptr;
        // A null pointer passes this test; all_given is what reports it.
        all_aligned = all_aligned && reinterpret_cast<UINT_PTR>(blocks[i]) % CHUNK_ALIGNMENT == 0;
        if (blocks[i] != nullptr) {
            std::memset(blocks[i], pattern(i), BLOCK_SIZES[i]);
        }
    }
    check(all_given, "dlmalloc serves every size from 0 to 2 MiB");
    check(all_aligned, "dlmalloc's blocks are 8-aligned");
    bool intact = true;
    for (unsigned int i = 0; i < count; ++i) {
        // Blocks that were not given are skipped here, so one refusal does not also count as an
        // overlap.
        intact = intact && (blocks[i] == nullptr || holds(blocks[i], BLOCK_SIZES[i], pattern(i)));
    }
    check(intact, "no block overlaps another");
    // Every other block first, then the rest, so that released blocks meet.
    for (unsigned int start : {0u, 1u}) {
        for (unsigned int i = start; i < count; i += 2) {
            f.dlfree(blocks[i]);
        }
    }
    f.dlfree(nullptr);

    // Cleared first so that an ENOMEM left by an earlier call cannot satisfy the check. The test
    // works only while this program and the DLL share one C runtime, and so one errno.
    errno = 0;
    check(f.dlmalloc(0xFFFFFFFFu) == nullptr, "dlmalloc refuses a request beyond the address space");
    check(errno == ENOMEM, "a refused dlmalloc sets msvcrt's errno to ENOMEM");
}

// Threads that each keep a set of live blocks, check their contents and
// replace them: blocks handed to two threads at once would spoil each other.
constexpr unsigned int THREAD_COUNT = 4;
// Each worker does 20000 replacements over 64 slots, so on average a slot is reused about 312
// times.
constexpr unsigned int ROUNDS = 20000;
constexpr unsigned int LIVE_BLOCKS = 64;
// An exclusive bound: the sizes drawn run from 0 to 599.
constexpr unsigned int MAX_THREAD_BLOCK = 600;

// Each thread gets its own entry. The main thread fills it before the start and reads ok only
// after the wait, so no lock is needed.
struct worker {
    const dll_functions* f;
    unsigned int id;
    bool ok;
};

// Each round picks a slot, verifies and frees the block there, then puts a new one in its place.
// The first failure ends the rounds, but the blocks still held are freed either way.
DWORD WINAPI run_worker(LPVOID argument) {
    worker& w = *static_cast<worker*>(argument);
    void* live[LIVE_BLOCKS] = {};
    unsigned int sizes[LIVE_BLOCKS] = {};
    // Different starting values give the threads different sequences, yet each run repeats the
    // same ones: id 0 starts at 12345 and id 1 at 20264.
    unsigned int seed = 12345u + w.id * 7919u;
    // The bytes 0x10 to 0x13 identify the thread, so a block shared by two threads shows the wrong
    // one.
    const unsigned char byte = static_cast<unsigned char>(0x10 + w.id);
    w.ok = true;
    for (unsigned int round = 0; round < ROUNDS && w.ok; ++round) {
        // Unsigned arithmetic wraps, so the overflow is well defined. The lowest bits of such a
        // generator repeat quickly, which is why slot and size are taken from higher ones.
        seed = seed * 1103515245u + 12345u;
        unsigned int slot = (seed >> 8) % LIVE_BLOCKS;
        if (live[slot] != nullptr) {
            // The contents must be read before dlfree, since afterwards the memory may belong to
            // another thread.
            w.ok = holds(live[slot], sizes[slot], byte);
            w.f->dlfree(live[slot]);
        }
        sizes[slot] = (seed >> 16) % MAX_THREAD_BLOCK;
        live[slot] = w.f->dlmalloc(sizes[slot]);
        // The slot now holds null, so the cleanup below passes over it.
        if (live[slot] == nullptr) {
            w.ok = false;
            break;
        }
        std::memset(live[slot], byte, sizes[slot]);
    }
    for (unsigned int slot = 0; slot < LIVE_BLOCKS; ++slot) {
        if (live[slot] != nullptr) {
            // After a failure the comparison is skipped, but dlfree still runs for each block
            // left.
            w.ok = w.ok && holds(live[slot], sizes[slot], byte);
            w.f->dlfree(live[slot]);
        }
    }
    return 0;
}

// Starts all the workers before waiting for any, so that their calls into the heap can overlap.
void check_threads(const dll_functions& f) {
    worker workers[THREAD_COUNT];
    HANDLE threads[THREAD_COUNT];
    for (unsigned int i = 0; i < THREAD_COUNT; ++i) {
        // ok begins as false, so a thread that could not be started counts as a failure. The
        // workers array must outlive the threads, which hold pointers into it.
        workers[i] = worker{&f, i, false};
        threads[i] = CreateThread(nullptr, 0, run_worker, &workers[i], 0, nullptr);
        check(threads[i] != nullptr, "CreateThread");
    }
    // The results may be read only after these waits; a null handle belongs to a thread that never
    // started.
    for (HANDLE thread : threads) {
        if (thread != nullptr) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
    }
    bool all_ok = true;
    for (const worker& w : workers) {
        all_ok = all_ok && w.ok;
    }
    check(all_ok, "threads sharing the heap never see each other's blocks");
}

}  // namespace

// Returns 2 for wrong usage, 1 when a check failed or the DLL cannot be used, and 0 when all
// passed.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: dll_test PATH-TO-VellumNew.dll\n");
        return 2;
    }
    char path[MAX_PATH];
    windows_path(argv[1], path, sizeof path);

    HMODULE module = LoadLibraryA(path);
    check(module != nullptr, "LoadLibrary loads VellumNew.dll");
    if (module == nullptr) {
        std::printf("cannot load %s (error %lu)\n", path, GetLastError());
        return 1;
    }
    char loaded[MAX_PATH];
    char full[MAX_PATH];
    // Asks Windows which file the module came from, in case a DLL of the same name was found
    // elsewhere. Both lengths are tested before the buffers are compared, and case is ignored as
    // in Windows file names.
    DWORD loaded_length = GetModuleFileNameA(module, loaded, sizeof loaded);
    DWORD full_length = GetFullPathNameA(path, sizeof full, full, nullptr);
    check(loaded_length > 0 && full_length > 0 && _stricmp(loaded, full) == 0,
          "the module loaded is the DLL named");

    check_exports(module);
    dll_functions f = bind(module);
    // Calling a missing function would crash the program, so it ends here with the failures
    // already printed by check_exports.
    if (!all_bound(f)) {
        std::printf("%d checks failed\n", failures);
        return 1;
    }
    check_version_resource(path);
    check_self_registration(f);
    check_runtime_heap(f);
    check_heap(f);
    check_threads(f);

    // Detach, then attach again: the new instance has a working lock.
    check(FreeLibrary(module) != 0, "FreeLibrary unloads the DLL");
    // From here on the pointers in f must not be used, as they belong to the instance just
    // released.
    module = LoadLibraryA(path);
    check(module != nullptr, "the DLL loads again after an unload");
    if (module != nullptr) {
        // The module may land at another address this time, so each function is looked up again.
        dll_functions again = bind(module);
        void* block = again.dlmalloc(100);
        check(block != nullptr, "dlmalloc works after a second load");
        again.dlfree(block);
        FreeLibrary(module);
    }

    if (failures != 0) {
        std::printf("%d checks failed\n", failures);
        return 1;
    }
    std::printf("all checks passed\n");
    return 0;
}
