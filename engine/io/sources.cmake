list(APPEND ENGINE_SOURCES
  io/BulkMemory.cpp
  io/DiskFile.cpp
  io/MemoryFile.cpp
  io/FaultInjection.cpp)
