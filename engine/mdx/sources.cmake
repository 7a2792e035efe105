# The production index (.MDX): its sources, which engine/CMakeLists.txt adds to engine_core.
list(APPEND ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KeySort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LevelList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MdxBlockCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MdxEdgeLeaf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MdxFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MdxIndex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MdxKey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MdxLeafRuns.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MdxPager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MdxTree.cpp)
