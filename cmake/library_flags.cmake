# Compile settings of the library's own code: hidden symbols unless a
# declaration exports them, and nothing that would need the C++ runtime
# (exceptions, RTTI, guarded statics) or unwind tables it never uses.
function(vellum_library_flags target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
    $<$<PLATFORM_ID:Windows>:-fno-asynchronous-unwind-tables -fno-unwind-tables>)
endfunction()
