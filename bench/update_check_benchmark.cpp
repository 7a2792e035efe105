// SPDX-License-Identifier: MIT
// The update's checks of a downloaded pair, as the Update button runs them on the staged files:
// the table must hold every field of the article record (judged before its index arrives), and
// the production index must list every record of the table under the key its tag expression
// gives (the engine's check through the table layer); beside them what storing the two files
// costs at the least: a copy of both, synced, as a download over an infinitely fast line would
// leave them. No SQLite counterpart: the figures are set against the download.
#include "BenchSession.h"
#include "Benchmarks.h"

#include <StringField.h>
#include <Table.h>
#include <TableFiles.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace bench {

namespace {

std::filesystem::path indexOf(const Dataset &data)
{
    return std::filesystem::path(data.dbf).replace_extension(".MDX");
}

// The table as the update finds it: the downloaded file alone in the staging folder, its index
// not there yet (a hard link to the archive's table, else a copy).
std::filesystem::path stagedTable(const Dataset &data)
{
    const std::filesystem::path dir = data.dir / "update-staging";
    const std::filesystem::path staged = dir / data.dbf.filename();
    std::filesystem::create_directories(dir);
    std::filesystem::remove(staged); // a link left by an earlier run may be to an older archive
    std::error_code linkError;
    std::filesystem::create_hard_link(data.dbf, staged, linkError);
    if (linkError)
        std::filesystem::copy_file(data.dbf, staged);
    return staged;
}

void BM_UpdateIndexCheck_TableFields(benchmark::State &state, const Case &c)
{
    guarded(state, c, [&] {
        const std::string staged = stagedTable(c.data).string();
        data::Table like(QStringLiteral("CorvanetTable"), QString(), QStringLiteral("Key"));
        const struct
        {
            const char *name;
            int size;
        } fields[] = {{"MO", 2},          {"YEAR", 4}, {"PAGE", 2},  {"TITLE", 254},
                      {"SHORTTITLE", 50}, {"KEY", 10}, {"MONTH", 10}};
        for (const auto &f : fields)
            new data::StringField(&like, QString::fromLatin1(f.name), f.size);
        require(data::holdsFieldsOf(like, staged), "the archive's table lacks the article fields");
        for (auto _ : state)
            benchmark::DoNotOptimize(data::holdsFieldsOf(like, staged));
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                                static_cast<int64_t>(std::filesystem::file_size(staged)));
    });
}

void BM_UpdateIndexCheck_Layer(benchmark::State &state, const Case &c)
{
    guarded(state, c, [&] {
        require(data::indexAgreesWithTable(c.data.dbf.string(), "Key"),
                "the archive's index does not agree with its table");
        for (auto _ : state)
            benchmark::DoNotOptimize(data::indexAgreesWithTable(c.data.dbf.string(), "Key"));
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                                static_cast<int64_t>(std::filesystem::file_size(c.data.dbf) +
                                                     std::filesystem::file_size(indexOf(c.data))));
    });
}

// Copies from into to in 1 MiB blocks and syncs it, as the downloader stores a file.
void storeCopy(const std::filesystem::path &from, const std::filesystem::path &to)
{
    std::FILE *in = std::fopen(from.c_str(), "rb");
    require(in != nullptr, "cannot read " + from.string());
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char> buffer(size_t(1) << 20);
    bool ok = out >= 0;
    for (size_t n; ok && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;)
        ok = ::write(out, buffer.data(), n) == static_cast<ssize_t>(n);
    std::fclose(in);
    ok = ok && ::fsync(out) == 0;
    if (out >= 0)
        ::close(out);
    require(ok, "cannot store a copy of " + from.string());
}

void BM_UpdateIndexCheck_StoreCopy(benchmark::State &state, const Case &c)
{
    guarded(state, c, [&] {
        const std::filesystem::path copy = c.data.dir / "update-copy.tmp";
        for (auto _ : state) {
            storeCopy(c.data.dbf, copy);
            storeCopy(indexOf(c.data), copy);
        }
        std::filesystem::remove(copy);
    });
}

} // namespace

void registerUpdateCheckBenchmarks(const Dataset &data)
{
    registerCase({benchmarkName("UpdateIndexCheck", "TableFields", data.rows), data},
                 BM_UpdateIndexCheck_TableFields, benchmark::kMillisecond);
    registerCase({benchmarkName("UpdateIndexCheck", "Layer", data.rows), data},
                 BM_UpdateIndexCheck_Layer, benchmark::kMillisecond);
    registerCase({benchmarkName("UpdateIndexCheck", "StoreCopy", data.rows), data},
                 BM_UpdateIndexCheck_StoreCopy, benchmark::kMillisecond);
}

} // namespace bench
