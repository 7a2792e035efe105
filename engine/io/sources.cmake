list(APPEND ENGINE_SOURCES
  io/DiskFile.cpp
  io/MemoryFile.cpp
  io/FaultInjection.cpp)
