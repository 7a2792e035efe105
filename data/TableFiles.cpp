// SPDX-License-Identifier: MIT
// The checks and the install of a table's files as a whole, through the engine, for an update.
#include "TableFiles.h"

#include "DatabaseError.h"
#include "EngineLibrary.h"
#include "StringField.h"
#include "Table.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace data {

namespace {

struct TableCloser
{
    const cve_api *api;
    void operator()(cve_table *t) const
    {
        if (t)
            api->close(t);
    }
};
using EngineTable = std::unique_ptr<cve_table, TableCloser>;

} // namespace

bool holdsFieldsOf(const Table &like, const std::string &path)
{
    // The table is opened alone: its production index may not be there yet, and the table's
    // fields, header and first record are all that is judged here, without reading the rest.
    const cve_api &api = EngineLibrary::api();
    cve_table *raw = nullptr;
    cve_error err = noEngineError();
    const cve_status opened = api.open_alone(path.c_str(), &raw, &err);
    const EngineTable table(raw, TableCloser{&api});
    if (opened != CVE_OK)
        throw EngineError::fromEngine(err);

    cve_table_info info{};
    api.info(raw, &info);
    std::vector<cve_field_info> columns(info.field_count);
    for (uint32_t i = 0; i < info.field_count; ++i)
        api.field(raw, i, &columns[i]);
    for (const StringField *field : like.Fields()) {
        const bool found =
            std::any_of(columns.begin(), columns.end(), [&](const cve_field_info &c) {
                return c.type == 'C' &&
                       field->FieldName().compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0;
            });
        if (!found)
            return false;
    }

    // The first record is read as an opening reads it; a table of deleted records only has none.
    uint64_t count = 0;
    int exact = 0;
    if (api.row_estimate(raw, &count, &exact, &err) != CVE_OK)
        throw EngineError::fromEngine(err);
    if (count > 0) {
        std::vector<char> image(info.record_length);
        uint32_t recno = 0;
        if (api.read_row(raw, 0, &recno, image.data(), &err) != CVE_OK &&
            err.code != CVE_E_NO_RECORD)
            throw EngineError::fromEngine(err);
    }
    return true;
}

bool indexAgreesWithTable(const std::string &path, const std::string &tag)
{
    const cve_api &api = EngineLibrary::api();
    cve_table *raw = nullptr;
    cve_error err = noEngineError();
    const cve_status opened = api.open(path.c_str(), tag.c_str(), &raw, &err);
    const EngineTable table(raw, TableCloser{&api});
    if (opened == CVE_NO_SUCH_TAG)
        return false;
    if (opened != CVE_OK)
        throw EngineError::fromEngine(err);
    const cve_status checked = api.check(table.get(), &err);
    if (checked == CVE_ERROR && err.code != CVE_E_CORRUPT)
        throw EngineError::fromEngine(err);
    return checked == CVE_OK;
}

bool indexesTable(const Table &like, const std::string &table)
{
    return !table.empty() && indexAgreesWithTable(table, like.IndexName().toStdString());
}

void completeInstall(const std::string &path)
{
    cve_error err = noEngineError();
    if (EngineLibrary::api().complete_install(path.c_str(), &err) != CVE_OK)
        throw EngineError::fromEngine(err);
}

} // namespace data
