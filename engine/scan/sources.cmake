list(APPEND ENGINE_SOURCES
  scan/AnchorFilter.cpp
  scan/AnchorFilterAvx2.cpp
  scan/AnchorFilterAvx512.cpp
  scan/KeptMatches.cpp
  scan/ParallelPass.cpp
  scan/PassFlags.cpp
  scan/PlainPass.cpp
  scan/RecordPass.cpp
  scan/SpillFile.cpp
  scan/TitleScan.cpp)
