// SPDX-License-Identifier: MIT
// Fuzz target: a DBF file from any bytes. Opens it as the engine opens a table's data file,
// walks every record in large blocks and through the record cache, converts each character
// field from the table's code page, then adds a record and reads the header back. Only the
// engine's own errors may come out; anything else (a crash, a sanitizer report, another
// exception) is a finding.
#include "EngineError.h"
#include "codepage/CodePage.h"
#include "dbf/DbfFile.h"
#include "io/MemoryFile.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        engine::DbfFile dbf(std::make_unique<engine::MemoryFile>("FUZZ.DBF", std::vector<uint8_t>(data, data + size)),
                            "FUZZ.DBF");
        const engine::CodePage &page = engine::CodePage::forDriver(dbf.header().languageDriver);
        const engine::DbfLayout &layout = dbf.layout();
        size_t seen = 0;
        dbf.scan(
            1,
            [&](uint32_t, const uint8_t *image) {
                for (const engine::DbfColumn &c : layout.columns)
                    if (c.type == 'C')
                        seen += page.toUtf8(std::string_view(reinterpret_cast<const char *>(image + c.offset), c.width)).size();
                return true;
            },
            4096);
        std::vector<uint8_t> image(dbf.header().recordLength);
        for (uint32_t recno = dbf.recordCount(); recno > 0; recno /= 2)
            dbf.readRecord(recno, image.data());

        const uint32_t count = dbf.recordCount();
        if (count < 1000000) {
            image.assign(image.size(), ' ');
            dbf.writeRecord(count + 1, image.data());
            dbf.setRecordCount(count + 1);
            dbf.reread();
            if (dbf.recordCount() != count + 1)
                std::abort(); // the record count written is not the one read back
            dbf.readRecord(count + 1, image.data());
        }
        (void)seen;
    } catch (const engine::EngineError &) {
    }
    return 0;
}
