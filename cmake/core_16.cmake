# The allocator's own code once more, with 16-byte chunk alignment: the heap
# behind the preload library, whose callers expect blocks aligned for
# max_align_t (16 bytes on i386). libVellumNew.so and the DLL keep the 8-byte
# build. Everything that includes the heap's headers and is linked with these
# objects links vellum_chunk_alignment_16 as well, so that all of it agrees.
add_library(vellum_chunk_alignment_16 INTERFACE)
target_compile_definitions(vellum_chunk_alignment_16 INTERFACE VELLUM_CHUNK_ALIGNMENT=16)

add_library(vellum_core_16 OBJECT ${VELLUM_CORE_SOURCES})
target_include_directories(vellum_core_16 PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(vellum_core_16 PUBLIC VELLUMNEW_BUILDING)
target_link_libraries(vellum_core_16 PUBLIC vellum_chunk_alignment_16)
vellum_library_flags(vellum_core_16)
vellum_warnings(vellum_core_16)

# The preload library's heap: the 16-aligned build that also gives address
# space back to the system as the program frees it (VELLUM_RETURNS_SPACE),
# as a process's own malloc is expected to.
add_library(vellum_core_preload OBJECT ${VELLUM_CORE_SOURCES})
target_include_directories(vellum_core_preload PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(vellum_core_preload PUBLIC VELLUMNEW_BUILDING VELLUM_RETURNS_SPACE)
target_link_libraries(vellum_core_preload PUBLIC vellum_chunk_alignment_16)
vellum_library_flags(vellum_core_preload)
vellum_warnings(vellum_core_preload)
