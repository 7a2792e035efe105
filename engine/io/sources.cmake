list(APPEND ENGINE_SOURCES
  io/BulkMemory.cpp
  io/DiskFile.cpp
  io/MemoryFile.cpp
  io/TempFile.cpp
  io/UnnamedFile.cpp
  io/FaultInjection.cpp
  io/Hash64.cpp)
