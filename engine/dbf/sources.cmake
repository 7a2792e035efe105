list(APPEND ENGINE_SOURCES
  dbf/DbfFile.cpp)
