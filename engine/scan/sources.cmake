list(APPEND ENGINE_SOURCES
  scan/AnchorFilter.cpp
  scan/AnchorFilterAvx2.cpp
  scan/KeptMatches.cpp
  scan/PassFlags.cpp
  scan/SpillFile.cpp
  scan/TitleScan.cpp)
