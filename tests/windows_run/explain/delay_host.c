/* A program that delay-loads a DLL nobody has, and ntdll for its heap,
 * linked with no runtime: the delay-load helper is its own and is never
 * called, since the program never calls into either DLL. */
void ghost_function(void);
void* __stdcall RtlAllocateHeap(void* heap, unsigned long flags, unsigned long size);

void* __stdcall __delayLoadHelper2(const void* descriptor, void** slot) {
    (void)descriptor;
    (void)slot;
    return 0;
}

int __stdcall host_entry(void) {
    static volatile int never;
    if (never) {
        ghost_function();
        RtlAllocateHeap(0, 0, 8);
    }
    return 0;
}
