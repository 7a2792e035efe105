// SPDX-License-Identifier: MIT
// The loadable engine's C interface (corvane/engine_api.h) over engine::Table. Every entry point
// is noexcept and runs its body through ApiGuard.h, which catches everything: an EngineError
// becomes its code and words, running out of memory CVE_E_NO_MEMORY; no exception leaves the
// library. Records cross as ANSI images.
#include <corvane/engine_api.h>

#include "EngineError.h"
#include "api/ApiGuard.h"
#include "codepage/CodePage.h"
#include "table/PendingInstall.h"
#include "table/Table.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// Implements the function table that a host program gets from cve_engine_api. The open calls
// create a handle that owns one engine::Table, the other calls work through that handle, and
// apiClose destroys it. Records leave through toAnsi and come in through fromAnsi, unless an
// appended record can be stored as given. Calls that change records refuse a read-only table
// first, with a status of its own, while other failures travel as exceptions to guarded(). Update
// and delete each exist in two forms, one of which first compares the record with what the caller
// last saw.
struct cve_table {
    std::unique_ptr<engine::Table> table;
    std::vector<uint64_t> positions; // find_contains's answer, valid until the next call
    std::vector<uint8_t> stored;     // append's record as the table stores it (a search appends many)
};

namespace {

using engine::EngineError;
using engine::Msg;

using engine::api::guarded;
using engine::api::quiet;
using engine::api::setError;

// Returns its status instead of throwing, because an exception would leave guarded() as CVE_ERROR
// and the caller could not tell a read-only table by the status. Building the words may itself
// throw, so call this only inside a guarded body.
cve_status readOnlyRefusal(cve_table *t, cve_error *err)
{
    EngineError e(Msg::ReadOnly);
    e.with(Msg::CtxTable, t->table->fileName());
    setError(err, e.code(), e.words());
    return CVE_READ_ONLY;
}

// The result of forDriver is dropped: the call is made for its side effect. An exception thrown
// there is reported by this call, before a table is opened.
cve_status apiStart(cve_error *err) noexcept
{
    return guarded(err, [] {
        // The code page tables are built here, once, rather than at the first table.
        engine::CodePage::forDriver(0x57);
        return CVE_OK;
    });
}

// The handle is set to null before anything can fail, so a caller finds null after every status
// other than CVE_OK. A null tag leaves the order unset, whereas an empty string is passed on as a
// given tag name.
cve_status apiOpen(const char *path, const char *tag, cve_table **out, cve_error *err) noexcept
{
    *out = nullptr;
    return guarded(err, [&] {
        // This inner try picks out a missing tag before guarded() sees it, since guarded() would
        // turn it into CVE_ERROR. All other exceptions pass through.
        try {
            // The unique_ptr frees the handle if opening throws. Ownership goes to the caller only
            // by release(), after the last step that can fail.
            auto t = std::make_unique<cve_table>();
            std::optional<std::string> order;
            if (tag)
                order = tag;
            t->table = engine::Table::open(path, order);
            *out = t.release();
            return CVE_OK;
        } catch (const engine::TagNotFoundError &) {
            // The status alone tells the caller what happened, so the error is cleared to code 0
            // and no words.
            setError(err, 0, std::string());
            return CVE_NO_SUCH_TAG;
        }
    });
}

// Takes no tag and so has no CVE_NO_SUCH_TAG case: whatever openAlone throws comes back as
// CVE_ERROR with a null handle.
cve_status apiOpenAlone(const char *path, cve_table **out, cve_error *err) noexcept
{
    *out = nullptr;
    return guarded(err, [&] {
        auto t = std::make_unique<cve_table>();
        t->table = engine::Table::openAlone(path);
        *out = t.release();
        return CVE_OK;
    });
}

// Also frees the positions that apiFindContains handed out, so the caller must be done with them.
// A null handle is accepted, as delete ignores it.
void apiClose(cve_table *t) noexcept
{
    quiet([&] { delete t; });
}

void apiInfo(const cve_table *t, cve_table_info *out) noexcept
{
    // Zeroed before the guarded part, because this call cannot report a failure: members not
    // reached when something throws read as 0 and not as leftover bytes.
    std::memset(out, 0, sizeof *out);
    quiet([&] {
        const engine::Table &table = *t->table;
        out->field_count = static_cast<uint32_t>(table.layout().columns.size());
        out->record_length = table.recordLength();
        out->language_driver = table.languageDriver();
        out->read_only = table.readOnly() ? 1 : 0;
    });
}

void apiField(const cve_table *t, uint32_t index, cve_field_info *out) noexcept
{
    std::memset(out, 0, sizeof *out);
    quiet([&] {
        const auto &columns = t->table->layout().columns;
        // An index past the last column leaves the whole struct zero, with an empty name. With 3
        // columns the valid indexes are 0 to 2.
        if (index >= columns.size())
            return;
        const engine::DbfColumn &c = columns[index];
        // Copies at most one byte less than the buffer holds. The last byte stays zero from the
        // memset, so a name that is cut is still terminated.
        std::strncpy(out->name, c.name.c_str(), sizeof out->name - 1);
        out->type = c.type;
        out->width = c.width;
        out->decimals = c.decimals;
        out->offset = c.offset;
    });
}

cve_status apiRowCount(cve_table *t, uint64_t *count, cve_error *err) noexcept
{
    return guarded(err, [&] {
        *count = t->table->exactRowCount();
        return CVE_OK;
    });
}

// The position is turned into a record number first, then that record is read. image must have
// room for record_length bytes, as given by apiInfo. recno is written last and stays untouched on
// failure, though image may already have been overwritten.
cve_status apiReadRow(cve_table *t, uint64_t pos, uint32_t *recno, char *image, cve_error *err) noexcept
{
    return guarded(err, [&] {
        // Read straight into the caller's buffer and converted there.
        const uint32_t r = t->table->recnoAt(pos);
        auto *bytes = reinterpret_cast<uint8_t *>(image);
        t->table->readRecord(r, bytes);
        // Source and destination are the same buffer, so toAnsi has to keep working in place.
        t->table->toAnsi(bytes, bytes);
        *recno = r;
        return CVE_OK;
    });
}

cve_status apiPositionOf(cve_table *t, uint32_t recno, uint64_t *pos, cve_error *err) noexcept
{
    return guarded(err, [&] {
        const std::optional<uint64_t> p = t->table->positionOf(recno);
        // A record without a position becomes a NoRecord error, so the caller gets CVE_ERROR with
        // CVE_E_NO_RECORD and pos is not written.
        if (!p) {
            EngineError e(Msg::NoRecord, {std::to_string(recno)});
            e.with(Msg::CtxTable, t->table->fileName());
            throw e;
        }
        *pos = *p;
        return CVE_OK;
    });
}

cve_status apiReadRecord(cve_table *t, uint32_t recno, char *image, cve_error *err) noexcept
{
    return guarded(err, [&] {
        auto *bytes = reinterpret_cast<uint8_t *>(image);
        t->table->readRecord(recno, bytes, true);
        t->table->toAnsi(bytes, bytes);
        return CVE_OK;
    });
}

// Nothing in this interface releases the lock on the caller's behalf by calling unlockRecord, so
// each successful lock needs its own apiUnlockRecord.
cve_status apiLockRecord(cve_table *t, uint32_t recno, cve_error *err) noexcept
{
    return guarded(err, [&] {
        t->table->lockRecord(recno);
        return CVE_OK;
    });
}

void apiUnlockRecord(cve_table *t, uint32_t recno) noexcept
{
    quiet([&] { t->table->unlockRecord(recno); });
}

// Writes the image without asking what the caller saw before; apiUpdateRow is the form that
// compares.
cve_status apiUpdate(cve_table *t, uint32_t recno, const char *image, cve_error *err) noexcept
{
    return guarded(err, [&] {
        if (t->table->readOnly())
            return readOnlyRefusal(t, err);
        engine::Table &table = *t->table;
        // Read before the conversion because fromAnsi also takes the record as it now stands. If
        // the read throws, nothing has been written.
        std::vector<uint8_t> current = table.readRecord(recno, true);
        std::vector<uint8_t> stored(table.recordLength());
        table.fromAnsi(reinterpret_cast<const uint8_t *>(image), stored.data(), current.data());
        table.update(recno, stored.data());
        return CVE_OK;
    });
}

cve_status apiUpdateRow(cve_table *t, uint32_t recno, const char *image, const char *expected, uint64_t seen,
                        uint64_t *position, cve_error *err) noexcept
{
    // Set before the read-only test and before anything can throw, so UINT64_MAX stands for "no
    // position" on every failure. The caller may pass null if it does not want the position.
    if (position)
        *position = UINT64_MAX;
    return guarded(err, [&] {
        if (t->table->readOnly())
            return readOnlyRefusal(t, err);
        engine::Table &table = *t->table;
        std::vector<uint8_t> current = table.readRecord(recno, true);
        std::vector<uint8_t> shown(table.recordLength());
        // expected is an ANSI image, so the stored record is converted before the two are
        // compared. The raw bytes could differ merely because of the code page.
        table.toAnsi(current.data(), shown.data());
        // The first byte of a dBase record is its deletion mark, '*' when deleted. If the caller
        // saw " ABC" and the record is now " ABD", this raises RecordRewritten. If it is now
        // "*ABC", the test lets it through to update(), so a deleted record is not reported here
        // as rewritten.
        if (std::memcmp(shown.data(), expected, shown.size()) != 0 && current[0] != '*') {
            EngineError e(Msg::RecordRewritten, {std::to_string(recno)});
            e.with(Msg::CtxTable, table.fileName());
            throw e;
        }
        std::vector<uint8_t> stored(table.recordLength());
        table.fromAnsi(reinterpret_cast<const uint8_t *>(image), stored.data(), current.data());
        // The record as just read must still be there once the change holds the table's locks.
        table.update(recno, stored.data(), current.data(), position, seen);
        return CVE_OK;
    });
}

cve_status apiAppend(cve_table *t, const char *image, uint32_t *recno, uint64_t *position, int *asGiven,
                     cve_error *err) noexcept
{
    return guarded(err, [&] {
        if (t->table->readOnly())
            return readOnlyRefusal(t, err);
        engine::Table &table = *t->table;
        const auto *ansi = reinterpret_cast<const uint8_t *>(image);
        // A record the table stores as given needs no conversion (its code page holds the
        // program's bytes as they are).
        const bool same = table.storesAsGiven(ansi);
        // Points either at the caller's image or at the handle's buffer, and both stay unchanged
        // until append returns.
        const uint8_t *record = ansi;
        if (!same) {
            // The buffer lives in the handle so that its memory is reused from one append to the
            // next. Two appends on one handle must therefore not run at the same time.
            std::vector<uint8_t> &stored = t->stored;
            stored.resize(table.recordLength());
            table.fromAnsi(ansi, stored.data());
            record = stored.data();
        }
        // Collected in a local so that the caller's outputs are written only once append has
        // succeeded. It starts at UINT64_MAX, which the caller receives if append sets no
        // position.
        uint64_t at = UINT64_MAX;
        *recno = table.append(record, &at);
        *position = at;
        *asGiven = same ? 1 : 0;
        return CVE_OK;
    });
}

// Deletes by number alone, whatever the record now holds; apiDeleteRow is the form that compares.
cve_status apiDeleteRecord(cve_table *t, uint32_t recno, cve_error *err) noexcept
{
    return guarded(err, [&] {
        if (t->table->readOnly())
            return readOnlyRefusal(t, err);
        t->table->deleteRecord(recno);
        return CVE_OK;
    });
}

cve_status apiDeleteRow(cve_table *t, uint32_t recno, const char *expected, cve_error *err) noexcept
{
    return guarded(err, [&] {
        if (t->table->readOnly())
            return readOnlyRefusal(t, err);
        engine::Table &table = *t->table;
        std::vector<uint8_t> current;
        // Covers only the read, so a CVE_E_NO_RECORD thrown later by deleteRecord is still
        // reported as an error.
        try {
            current = table.readRecord(recno, true);
        } catch (const EngineError &e) {
            if (e.code() != CVE_E_NO_RECORD)
                throw;
            return CVE_OK; // beyond the table: gone already, as for delete_record
        }
        // A record already marked deleted skips the comparison: its first byte alone would differ
        // from the live image the caller saw, and the delete would be refused as rewritten.
        if (current[0] != '*') {
            std::vector<uint8_t> shown(table.recordLength());
            table.toAnsi(current.data(), shown.data());
            if (std::memcmp(shown.data(), expected, shown.size()) != 0) {
                EngineError e(Msg::DeleteRewritten, {std::to_string(recno)});
                e.with(Msg::CtxTable, table.fileName());
                throw e;
            }
        }
        // The record as just read must still be there once the change holds the table's locks.
        table.deleteRecord(recno, current.data());
        return CVE_OK;
    });
}

cve_status apiEmpty(cve_table *t, cve_error *err) noexcept
{
    return guarded(err, [&] {
        if (t->table->readOnly())
            return readOnlyRefusal(t, err);
        t->table->empty();
        return CVE_OK;
    });
}

cve_status apiEmptyFile(const char *path, cve_error *err) noexcept
{
    return guarded(err, [&] {
        std::unique_ptr<engine::Table> table = engine::Table::open(path);
        // There is no cve_table here for readOnlyRefusal to take, so the same status and words are
        // built from the local table. The unique_ptr destroys that table on every way out.
        if (table->readOnly()) {
            EngineError e(Msg::ReadOnly);
            e.with(Msg::CtxTable, table->fileName());
            setError(err, e.code(), e.words());
            return CVE_READ_ONLY;
        }
        table->empty();
        return CVE_OK;
    });
}

cve_status apiRefresh(cve_table *t, int *changed, cve_error *err) noexcept
{
    return guarded(err, [&] {
        *changed = t->table->refresh() ? 1 : 0;
        return CVE_OK;
    });
}

cve_status apiFindContains(cve_table *t, uint32_t field, const char *pattern, size_t length,
                           const uint64_t **positions, size_t *count, cve_error *err) noexcept
{
    return guarded(err, [&] {
        // The assignment happens only after the search succeeds, so a search that throws leaves
        // the previous answer in place. With no match count is 0 and the pointer may be null, so
        // callers must go by count. pattern needs no terminator, as its length is given.
        t->positions = t->table->findContains(field, std::string_view(pattern, length));
        *positions = t->positions.data();
        *count = t->positions.size();
        return CVE_OK;
    });
}

cve_status apiBeginBatch(cve_table *t, cve_error *err) noexcept
{
    return guarded(err, [&] {
        if (t->table->readOnly())
            return readOnlyRefusal(t, err);
        t->table->beginBatch();
        return CVE_OK;
    });
}

// Makes no read-only test of its own, since apiBeginBatch already refuses such a table. A failed
// commit comes back as CVE_ERROR.
cve_status apiEndBatch(cve_table *t, cve_error *err) noexcept
{
    return guarded(err, [&] {
        t->table->commitBatch();
        return CVE_OK;
    });
}

// When exact is 0 the count is provisional, and apiRowCount is the call for the exact number.
cve_status apiRowEstimate(cve_table *t, uint64_t *count, int *exact, cve_error *err) noexcept
{
    return guarded(err, [&] {
        *count = t->table->rowCount();
        *exact = t->table->orderComplete() ? 1 : 0;
        return CVE_OK;
    });
}

cve_status apiCheck(cve_table *t, cve_error *err) noexcept
{
    return guarded(err, [&] {
        // check() returns the first disagreement as text instead of throwing it, so the error is
        // filled in here. Exceptions raised during the check still go through guarded() with their
        // own codes.
        if (const std::optional<std::string> fault = t->table->check()) {
            setError(err, CVE_E_CORRUPT, *fault);
            return CVE_ERROR;
        }
        return CVE_OK;
    });
}

cve_status apiCompleteInstall(const char *path, cve_error *err) noexcept
{
    return guarded(err, [&] {
        engine::completePendingInstall(path);
        return CVE_OK;
    });
}

// Filled by position, so the order must match the members of cve_api. The compiler catches a swap
// only when the signatures differ: apiEmpty and apiEndBatch have the same one, and exchanging them
// would build and then empty a table at the end of a batch.
const cve_api kApi = {
    CVE_API_VERSION,
    apiStart,
    apiOpen,
    apiClose,
    apiInfo,
    apiField,
    apiRowCount,
    apiReadRow,
    apiPositionOf,
    apiReadRecord,
    apiLockRecord,
    apiUnlockRecord,
    apiUpdate,
    apiAppend,
    apiDeleteRecord,
    apiEmpty,
    apiEmptyFile,
    apiRefresh,
    apiFindContains,
    apiBeginBatch,
    apiEndBatch,
    apiRowEstimate,
    apiCheck,
    apiCompleteInstall,
    apiUpdateRow,
    apiOpenAlone,
    apiDeleteRow,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const cve_api *cve_engine_api(uint32_t version)
{
    // Only an exact match is accepted, because a caller built for another version may expect other
    // functions in these slots. The table is static: the caller does not free it, and must not use
    // it after unloading the library.
    return version == CVE_API_VERSION ? &kApi : nullptr;
}
