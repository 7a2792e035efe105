/* SPDX-License-Identifier: MIT
 * The dBase engine's interface as the table layer sees it: a plain C table of functions that
 * libcorvane-engine.so hands out through cve_engine_api(). The table layer loads the library with
 * dlopen at the first table opening; nothing of C++ (no exceptions, no std types) crosses here.
 *
 * Every function of a version's table is set (none is NULL), and none lets an exception out:
 * every function that can fail returns a cve_status and fills the caller's cve_error. Records
 * cross the boundary as whole record images in the program's ANSI code page (Windows-1252):
 * byte 0 the deletion flag, then the fields at the offsets that cve_field_info gives, character
 * fields padded with blanks. The engine converts character fields from and to the table's own
 * code page. Positions are 0-based places in the order of the table's chosen tag, counting live
 * (not deleted) records only; record numbers are the 1-based physical numbers of the DBF.
 */
#ifndef CORVANE_ENGINE_API_H
#define CORVANE_ENGINE_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CVE_API_VERSION 4u /* 2 added check, complete_install, update_row, open_alone, delete_row;
                            * 3 joined append and append_row into one append;
                            * 4 update_row is told where the row was seen and tells where it
                            *   stands */

/* Status codes. CVE_OK is success; every other value comes with a filled cve_error. */
typedef enum cve_status {
    CVE_OK = 0,
    CVE_ERROR = 1,        /* an engine error: see cve_error.code and cve_error.words */
    CVE_NO_SUCH_TAG = 2,  /* open: the production index has no tag of that name */
    CVE_READ_ONLY = 3     /* a change asked of a table opened for reading only */
} cve_status;

/* An engine failure. code is the engine's 16-bit error code (written by the table layer as
 * "$%.4x" when there are no words). words holds the engine's own words, NUL-terminated: the
 * message first, then each further message or context line (for example "Table: RAZADADE.DBF")
 * on a line of its own, separated by '\n', no trailing newline. words may be empty. */
#define CVE_WORDS_SIZE 2048
typedef struct cve_error {
    uint16_t code;
    char words[CVE_WORDS_SIZE];
} cve_error;

/* Engine error codes (the engine's own numbering; the table layer only prints them). */
#define CVE_E_NOT_FOUND      0x2802u /* a table or index file does not exist */
#define CVE_E_IO             0x2101u /* a read, write, sync or rename failed */
#define CVE_E_CORRUPT        0x2102u /* a damaged or malformed DBF or MDX */
#define CVE_E_LOCKED         0x2904u /* a record or the table is locked by another program */
#define CVE_E_NO_MEMORY      0x2501u
#define CVE_E_EXPRESSION     0x2f01u /* an index expression the engine cannot evaluate */
#define CVE_E_KEY_VIOLATION  0x2601u /* a key that the index refuses */
#define CVE_E_NO_RECORD      0x2205u /* a record number beyond the table */
#define CVE_E_ACCESS         0x2905u /* permission denied */
#define CVE_E_INVALID_TEXT   0x2f02u /* a character that the table's code page cannot hold */
#define CVE_E_UNSUPPORTED    0x2f03u /* a table the engine can read but not change (unknown language driver) */
#define CVE_E_CHANGED        0x2906u /* another program replaced, removed or rewrote the files under the table: the change was not made */

typedef struct cve_table cve_table; /* one open table: its DBF, its production index, its locks */

/* One column of the DBF. type is the dBase type letter ('C', 'N', 'F', 'D', 'L', 'M', ...). */
typedef struct cve_field_info {
    char name[12];        /* upper case as stored, NUL-terminated */
    char type;
    uint8_t width;
    uint8_t decimals;
    uint32_t offset;      /* from the start of the record image (byte 0 is the deletion flag) */
} cve_field_info;

typedef struct cve_table_info {
    uint32_t field_count;
    uint32_t record_length;  /* bytes of one record image, deletion flag included */
    uint8_t language_driver; /* DBF header byte 29 */
    uint8_t read_only;       /* 1 when the file could only be opened for reading */
} cve_table_info;

typedef struct cve_api {
    uint32_t version; /* CVE_API_VERSION */

    /* Starts the engine once per process. Returns CVE_OK or CVE_ERROR with the start code. */
    cve_status (*start)(cve_error *err);

    /* Opens path (as given: a bare name is looked up in the working directory) shared, for
     * reading and writing, or for reading only when the file is read-only. The production index
     * <base>.MDX (found without regard to the case of its name) opens with it, and the table
     * takes the order of the tag named tag (compared without regard to case). CVE_NO_SUCH_TAG
     * when the index lacks it (err.words empty). A table without a production index, or a NULL
     * tag, is walked in physical order. */
    cve_status (*open)(const char *path, const char *tag, cve_table **out, cve_error *err);
    void (*close)(cve_table *t);

    void (*info)(const cve_table *t, cve_table_info *out);
    void (*field)(const cve_table *t, uint32_t index, cve_field_info *out);

    /* The number of live records in tag order. */
    cve_status (*row_count)(cve_table *t, uint64_t *count, cve_error *err);

    /* The record at a position in tag order: its record number and its ANSI record image
     * (record_length bytes into image). */
    cve_status (*read_row)(cve_table *t, uint64_t pos, uint32_t *recno, char *image, cve_error *err);

    /* Where a live record stands in tag order now. */
    cve_status (*position_of)(cve_table *t, uint32_t recno, uint64_t *pos, cve_error *err);

    /* Reads one record afresh from the file by its number. */
    cve_status (*read_record)(cve_table *t, uint32_t recno, char *image, cve_error *err);

    /* Takes and releases the write lock of one record (shared with other programs). A lock held
     * elsewhere fails at once with CVE_E_LOCKED; it never waits. */
    cve_status (*lock_record)(cve_table *t, uint32_t recno, cve_error *err);
    void (*unlock_record)(cve_table *t, uint32_t recno);

    /* Writes a changed record over record recno (which the caller holds locked) and keeps every
     * tag of the production index right. Every change (update, append, delete_record, empty,
     * end_batch) is refused with CVE_E_CHANGED, and writes nothing, when another program has put
     * other files, or none, under the table's names since it opened them (another copy's update
     * renamed a new pair over them, they were removed): refresh takes the new files. */
    cve_status (*update)(cve_table *t, uint32_t recno, const char *image, cve_error *err);

    /* Adds a record at the end of the file, keeps every tag right, and gives its number
     * (*recno), where the record now stands in the order (*position; UINT64_MAX when that is not
     * known) and whether it is stored exactly as given (*as_given = 1: read_row at *position
     * would give back *recno and image byte for byte), so that the caller need not read it
     * back. */
    cve_status (*append)(cve_table *t, const char *image, uint32_t *recno, uint64_t *position,
                         int *as_given, cve_error *err);

    /* Marks a record deleted. A record already deleted or beyond the file is no error. */
    cve_status (*delete_record)(cve_table *t, uint32_t recno, cve_error *err);

    /* Removes every record; the index keeps its tags, empty. */
    cve_status (*empty)(cve_table *t, cve_error *err);

    /* Empties the table file path (and its production index) without keeping it open. */
    cve_status (*empty_file)(const char *path, cve_error *err);

    /* Notices what another program changed in the files since the last look (record count,
     * index) and takes the files as they are now. *changed is set to 1 when anything was since
     * the last refresh (also what the table's changes and reads noticed meanwhile). Files that
     * another program put under the table's names (an update's new pair) are taken as a new
     * opening would take them, in the same order; CVE_E_CHANGED when their records have another
     * layout (the table keeps showing the old files then). */
    cve_status (*refresh)(cve_table *t, int *changed, cve_error *err);

    /* Positions (ascending, in tag order) of the live records whose character field `field`
     * contains `pattern` (ANSI bytes, already trimmed and upper-cased by the caller), comparing
     * letters a to z without regard to case and every other byte exactly. The engine writes the
     * positions into a buffer it owns, valid until the next call on t. */
    cve_status (*find_contains)(cve_table *t, uint32_t field, const char *pattern, size_t length,
                                const uint64_t **positions, size_t *count, cve_error *err);

    /* Opens a batch on t: until end_batch, each change (update, append, delete_record, empty) is
     * checked and refused exactly as alone and is seen by later reads, but the changes reach the
     * files together at end_batch, as one atomic change with one sync (a crash leaves the table
     * as before the batch or after it). A change refused inside the batch is undone alone. The
     * table's change locks are held until end_batch. A batch open already goes on. */
    cve_status (*begin_batch)(cve_table *t, cve_error *err);

    /* Writes the open batch of t (nothing without one). On failure none of its changes reach the
     * files and the table shows the files as they are. */
    cve_status (*end_batch)(cve_table *t, cve_error *err);

    /* The number of live records in tag order as far as the table knows it without reading the
     * order on: *exact is 1 when the whole order has been read (the count is then row_count's),
     * 0 when the count is the header's record count, an upper bound (deleted records and the end
     * of the order are not known yet). read_row past the last live record fails with
     * CVE_E_NO_RECORD; the order has then been read to its end. */
    cve_status (*row_estimate)(cve_table *t, uint64_t *count, int *exact, cve_error *err);

    /* Compares every tag of t's production index with the table's records, as the table tool's
     * check does: CVE_OK when each tag lists every record once, under the key that the tag's
     * expression gives for it, in order. Otherwise CVE_ERROR with code CVE_E_CORRUPT and the
     * first disagreement in words, or the failure that kept the files from being read. A table
     * without a production index agrees. */
    cve_status (*check)(cve_table *t, cve_error *err);

    /* Finishes an update of the table file path and its production index that was committed but
     * cut short (its files still in the folder .<base>.install beside the table): moves them over
     * the live files, index first. Nothing pending is no error. open does this by itself first;
     * an update calls it to put the pair it committed in place. The moves hold the live table's
     * change locks, waiting as a change does (CVE_E_LOCKED when another program keeps the table
     * locked): other programs' changes land wholly in the old pair or are refused with
     * CVE_E_CHANGED. Their journal beside the old files is applied to those files first. */
    cve_status (*complete_install)(const char *path, cve_error *err);

    /* update, given also the ANSI image of the record as the caller read it (read_record) once it
     * held the record's lock: refused with CVE_E_CHANGED when the record no longer holds it. No
     * program of this engine changes a record another one holds locked, so a difference means
     * that another program rewrote the file behind the engine's back; the change is not made.
     * seen is where the caller read the row in the order (UINT64_MAX: not known): the engine
     * takes the row from there when it still stands there instead of searching for it.
     * *position (when position is not NULL) is where the row stands in the order afterwards when
     * the change moved it there, UINT64_MAX otherwise (its key kept its place, or it is not
     * known), so that the caller need not search the order for it. */
    cve_status (*update_row)(cve_table *t, uint32_t recno, const char *image, const char *expected,
                             uint64_t seen, uint64_t *position, cve_error *err);

    /* Opens path as open does, but alone and for reading only, in physical order: the
     * production index that its header names is neither needed nor opened (an update judges a
     * downloaded table before its index has arrived). info gives read_only 1, and every change
     * is refused with CVE_READ_ONLY. */
    cve_status (*open_alone)(const char *path, cve_table **out, cve_error *err);

    /* delete_record, given also the ANSI image of the record as the caller read and shows it
     * (read_row, read_record): refused with CVE_E_CHANGED, and nothing deleted, when the record
     * no longer holds it, for another program rewrote the file behind the engine's back and the
     * number now names another record. A record already deleted or beyond the file is no error,
     * as for delete_record. */
    cve_status (*delete_row)(cve_table *t, uint32_t recno, const char *expected, cve_error *err);
} cve_api;

/* The library's one exported symbol. Returns NULL when the library does not speak `version`. */
const cve_api *cve_engine_api(uint32_t version);
typedef const cve_api *(*cve_engine_api_fn)(uint32_t version);

#ifdef __cplusplus
}
#endif

#endif
