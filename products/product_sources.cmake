# The pieces that the products serving a whole process's allocations share
# (the Linux preload library and the Windows redirect DLL): block operations
# and chunk surgery, the trace recorder, the exit check, the statistics, the
# address-space survey and the address-space map.
# Each product compiles them itself, over its own heap build.
# The address-space survey and the commit left, with each system's way of
# reading them.
set(VELLUM_SPACE_SURVEY_SOURCES ${PROJECT_SOURCE_DIR}/products/space/space_survey.cpp)
if(WIN32)
  list(APPEND VELLUM_SPACE_SURVEY_SOURCES
    ${PROJECT_SOURCE_DIR}/products/space/commit_windows.cpp
    ${PROJECT_SOURCE_DIR}/products/space/survey_windows.cpp)
else()
  list(APPEND VELLUM_SPACE_SURVEY_SOURCES
    ${PROJECT_SOURCE_DIR}/products/space/commit_posix.cpp
    ${PROJECT_SOURCE_DIR}/products/space/maps_lines.cpp
    ${PROJECT_SOURCE_DIR}/products/space/survey_posix.cpp)
endif()
# Why a request was refused, and the report that says so.
set(VELLUM_REFUSAL_SOURCES
  ${PROJECT_SOURCE_DIR}/products/refusal/refusal_once.cpp
  ${PROJECT_SOURCE_DIR}/products/refusal/refusal_report.cpp
  ${PROJECT_SOURCE_DIR}/products/refusal/verdict.cpp)
# The map's renderer is pure (no system call, no heap), so its tests build
# it on its own too.
set(VELLUM_MAP_RENDERER_SOURCES
  ${PROJECT_SOURCE_DIR}/products/map/map_images.cpp
  ${PROJECT_SOURCE_DIR}/products/map/map_legend.cpp
  ${PROJECT_SOURCE_DIR}/products/map/map_tally.cpp
  ${PROJECT_SOURCE_DIR}/products/map/space_map.cpp
  ${PROJECT_SOURCE_DIR}/products/map/svg_text.cpp)
set(VELLUM_PRODUCT_SOURCES
  ${PROJECT_SOURCE_DIR}/products/trace/block_ids.cpp
  ${PROJECT_SOURCE_DIR}/products/blocks/blocks.cpp
  ${PROJECT_SOURCE_DIR}/products/blocks/chunk_surgery.cpp
  ${PROJECT_SOURCE_DIR}/products/blocks/exit_check.cpp
  ${PROJECT_SOURCE_DIR}/products/blocks/resize.cpp
  ${PROJECT_SOURCE_DIR}/products/trace/trace_path.cpp
  ${PROJECT_SOURCE_DIR}/products/trace/trace_recorder.cpp
  ${PROJECT_SOURCE_DIR}/products/statistics/call_books.cpp
  ${PROJECT_SOURCE_DIR}/products/statistics/chunk_walk.cpp
  ${PROJECT_SOURCE_DIR}/products/statistics/exit_report.cpp
  ${PROJECT_SOURCE_DIR}/products/statistics/in_use_census.cpp
  ${PROJECT_SOURCE_DIR}/products/statistics/product_statistics.cpp
  ${VELLUM_SPACE_SURVEY_SOURCES}
  ${VELLUM_REFUSAL_SOURCES}
  ${PROJECT_SOURCE_DIR}/products/map/first_refusal_map.cpp
  ${PROJECT_SOURCE_DIR}/products/map/heap_side.cpp
  ${PROJECT_SOURCE_DIR}/products/map/map_drawing.cpp
  ${PROJECT_SOURCE_DIR}/products/map/map_survey.cpp
  ${VELLUM_MAP_RENDERER_SOURCES})
