// SPDX-License-Identifier: MIT
#include "TableFiles.h"

#include "DatabaseError.h"
#include "EngineLibrary.h"

#include <memory>

namespace data {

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
