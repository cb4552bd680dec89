/* A program with a runtime of its own linked in, as a program built with a
 * static C runtime has: its malloc and free are functions inside the
 * program (here over a private Win32 heap, as that runtime's are), not
 * exports of a runtime DLL, so the redirect does not divert them. The
 * redirect is in the process all the same, diverting the runtime DLLs, and
 * answers 0 when this program asks whether its own heap is diverted; the
 * program's blocks stay on its own heap and keep working. Built with
 * clang in its Microsoft mode and lld-link; the exit code is the number of
 * failed checks. */
typedef __SIZE_TYPE__ size_t;
typedef void* HANDLE;

__declspec(dllimport) HANDLE __stdcall HeapCreate(unsigned long options, size_t initial, size_t maximum);
__declspec(dllimport) void* __stdcall HeapAlloc(HANDLE heap, unsigned long flags, size_t size);
__declspec(dllimport) int __stdcall HeapFree(HANDLE heap, unsigned long flags, void* block);
__declspec(dllimport) int vellum_redirect_active(void);
__declspec(dllimport) int vellum_redirect_owns(const void* block);

enum { BLOCKS = 100, BLOCK_SIZE = 300 };

static HANDLE program_heap;

/* The program's own runtime heap. */
static void* program_malloc(size_t size) { return HeapAlloc(program_heap, 0, size); }

static void program_free(void* block) { HeapFree(program_heap, 0, block); }

int host_entry(void) {
    int failures = vellum_redirect_active() != 0;
    program_heap = HeapCreate(0, 0, 0);
    unsigned char* blocks[BLOCKS];
    for (int i = 0; i < BLOCKS; i++) {
        blocks[i] = program_malloc(BLOCK_SIZE);
        failures += blocks[i] == 0 || vellum_redirect_owns(blocks[i]);
        for (int j = 0; j < BLOCK_SIZE; j++) {
            blocks[i][j] = (unsigned char)(i + j);
        }
    }
    for (int i = 0; i < BLOCKS; i++) {
        for (int j = 0; j < BLOCK_SIZE; j++) {
            failures += blocks[i][j] != (unsigned char)(i + j);
        }
        program_free(blocks[i]);
    }
    return failures;
}
