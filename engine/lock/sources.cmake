list(APPEND ENGINE_SOURCES
  lock/RangeLock.cpp)
