list(APPEND ENGINE_SOURCES
  table/OverlayFile.cpp
  table/ChangeSession.cpp
  table/TableJournal.cpp
  table/PendingInstall.cpp
  table/RecordText.cpp
  table/OrderArray.cpp
  table/RowOrder.cpp
  table/Table.cpp
  table/TableOrder.cpp
  table/TableChanges.cpp
  table/TableFiles.cpp)
