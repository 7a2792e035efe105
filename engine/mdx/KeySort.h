// SPDX-License-Identifier: MIT
// The sort of an index rebuild: (key, record number) entries put in a tag's order in bounded
// memory. Entries gather in a run of a fixed size; a full run is sorted and written to an
// unnamed temporary file (TempFile.h) in the index's folder, and the runs are then merged as the
// tree's leaves are written. Entries that fit one run are sorted in memory, with no file.
#pragma once

#include "io/TempFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine::mdx {

// Bytes of run (keys, record numbers and the sort's entries) a rebuild may hold, shared by its
// tags: 64 MiB, unless a test sets another (0 brings the default back).
size_t sortRunBytes();
void setSortRunBytes(size_t bytes);

class KeySort {
public:
    // Entries of keyLength-byte keys of keyType ('C', 'N' or 'D'), ordered as the tag orders
    // them: by key (reversed when descending), equal keys by record number. Runs of at most
    // runBytes go to files in folder.
    KeySort(char keyType, size_t keyLength, bool descending, std::string folder, size_t runBytes);
    ~KeySort();
    KeySort(const KeySort &) = delete;
    KeySort &operator=(const KeySort &) = delete;

    void add(const uint8_t *key, uint32_t recno);
    // Ends the adding: sorts the last run (and writes it out when others were). Throws
    // EngineError (Msg::SortSpaceFailed) when a run cannot be written.
    void finish();
    // The next entry in order after finish(); false past the last. key stays valid until the
    // next call.
    bool next(const uint8_t *&key, uint32_t &recno);

    // How many runs went to the temporary file (0: the entries were sorted in memory).
    size_t runsWritten() const;

private:
    struct Run;
    struct Cursor;
    int compareKeys(const uint8_t *a, const uint8_t *b) const;
    bool before(const Cursor &a, const Cursor &b) const;
    void sortRun();
    void writeRun();
    void startMerge();

    char m_type;
    size_t m_length;
    bool m_descending;
    std::string m_folder;
    size_t m_runBytes;
    size_t m_runEntries; // entries a run holds

    std::vector<uint8_t> m_keys;     // the run's keys, flat
    std::vector<uint32_t> m_recnos;  // their record numbers
    std::vector<uint32_t> m_order;   // the run's entries (indexes) in order, once sorted
    size_t m_at = 0;                 // next entry handed out of an in-memory run

    std::unique_ptr<TempFile> m_file;
    std::vector<Run> m_runs;
    std::vector<Cursor> m_cursors;
    std::vector<size_t> m_heap; // cursors, smallest entry first
    bool m_merging = false;
    bool m_advance = false; // the cursor on top of the heap was handed out: step it first
};

} // namespace engine::mdx
