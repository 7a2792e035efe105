// SPDX-License-Identifier: MIT
#include "TableFiles.h"

#include "DatabaseError.h"
#include "EngineLibrary.h"
#include "StringField.h"
#include "Table.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace data {

namespace {

// DBF header byte that says the table has a production index (1) beside it.
constexpr qint64 kProductionIndexFlagOffset = 28;

} // namespace

bool holdsFieldsOf(const Table &like, const std::string &path)
{
    // The index has not arrived yet, so a copy that does not ask for its production index is
    // opened instead.
    const QString file = QString::fromStdString(path);
    const QTemporaryDir scratch(QFileInfo(file).absolutePath() + QStringLiteral("/check-XXXXXX"));
    const QString copy = scratch.filePath(QStringLiteral("TABLE.DBF"));
    if (!scratch.isValid() || !QFile::copy(file, copy))
        return false;
    QFile header(copy);
    char flag = 0;
    if (!header.open(QIODevice::ReadWrite) || !header.seek(kProductionIndexFlagOffset) ||
        !header.getChar(&flag))
        return false;
    if (flag == 1 && !(header.seek(kProductionIndexFlagOffset) && header.putChar(0)))
        return false;
    header.close();
    Table check(like.Name(), copy, QString());
    for (const StringField *field : like.Fields())
        new StringField(&check, field->FieldName(), field->Size(), field->Alignment());
    check.setActive(true);
    return true;
}

bool indexAgreesWithTable(const std::string &path, const std::string &tag)
{
    const cve_api &api = EngineLibrary::api();
    cve_table *raw = nullptr;
    cve_error err{};
    const cve_status opened = api.open(path.c_str(), tag.c_str(), &raw, &err);
    const auto closer = [&api](cve_table *t) {
        if (t)
            api.close(t);
    };
    const std::unique_ptr<cve_table, decltype(closer)> table(raw, closer);
    if (opened == CVE_NO_SUCH_TAG)
        return false;
    if (opened != CVE_OK)
        throw EngineError::fromEngine(err);
    const cve_status checked = api.check(table.get(), &err);
    if (checked == CVE_ERROR && err.code != CVE_E_CORRUPT)
        throw EngineError::fromEngine(err);
    return checked == CVE_OK;
}

void completeInstall(const std::string &path)
{
    cve_error err{};
    if (EngineLibrary::api().complete_install(path.c_str(), &err) != CVE_OK)
        throw EngineError::fromEngine(err);
}

} // namespace data
