list(APPEND ENGINE_SOURCES
  scan/AnchorFilter.cpp
  scan/AnchorFilterAvx2.cpp
  scan/TitleScan.cpp)
# Only the AVX2 path is compiled for AVX2; the scan calls it only when the processor has it.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/AnchorFilterAvx2.cpp
    PROPERTIES COMPILE_OPTIONS -mavx2)
endif()
