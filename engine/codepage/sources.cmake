list(APPEND ENGINE_SOURCES
  codepage/CodePage.cpp
  codepage/CodePageTables.cpp)
