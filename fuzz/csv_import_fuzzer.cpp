// SPDX-License-Identifier: MIT
// Fuzz target: the table tool's CSV import. The input is the CSV that `corvane-dbf create
// --from` reads into a new table of FuzzTable.h's fields with two tags, in a scratch folder (in
// memory where /dev/shm allows). The tool must either refuse the file with its message or make a
// table with one record per row whose index agrees with the data; a crash, a sanitizer report or
// a disagreeing table is a finding.
#include "CsvReader.h"
#include "DbfTool.h"
#include "FuzzTable.h"
#include "table/Table.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// A folder of this process's own, removed when the process ends normally; inside
// CORVANE_FUZZ_SCRATCH when that is set (run-all.sh sets it and removes it after a crash too).
struct Scratch {
    Scratch()
    {
        const char *given = std::getenv("CORVANE_FUZZ_SCRATCH");
        const std::string base = given                                ? std::string(given)
            : ::access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm")
                                              : std::filesystem::temp_directory_path().string();
        path = base + "/corvane-fuzz-XXXXXX";
        if (!::mkdtemp(path.data()))
            std::abort();
    }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

const std::string &scratch()
{
    static const Scratch folder;
    return folder.path;
}

size_t csvRows(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    tools::CsvReader reader(in, path);
    std::vector<std::string> fields;
    size_t rows = 0;
    while (reader.next(fields))
        ++rows;
    return rows == 0 ? 0 : rows - 1; // the header line
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string csv = scratch() + "/rows.csv";
    const std::string table = scratch() + "/FUZZ.DBF";
    {
        std::ofstream out(csv, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    std::ostringstream out;
    std::ostringstream err;
    const int status = tools::DbfTool::main({"create", table, "--fields", fuzztable::toolFields(), "--tag", "Key=KEY",
                                             "--tag", "Title=UPPER(SUBSTR(TITLE,1,40)) DESCENDING", "--from", csv},
                                            out, err);
    if (status == 0) {
        try {
            auto t = engine::Table::open(table);
            if (t->recordCount() != csvRows(csv) || t->check())
                std::abort(); // rows lost or made up, or an index that disagrees with them
        } catch (const std::exception &e) {
            std::fprintf(stderr, "the imported table does not open: %s\n", e.what());
            std::abort();
        }
    } else if (err.str().rfind("corvane-dbf: ", 0) != 0) {
        std::abort(); // a refusal without the tool's message
    }
    std::filesystem::remove(table);
    std::filesystem::remove(scratch() + "/FUZZ.MDX");
    return 0;
}
