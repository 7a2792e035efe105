// SPDX-License-Identifier: MIT
#include "EngineLibrary.h"

#include <cstring>
#include <dlfcn.h>
#include <stdexcept>

namespace reliability {

EngineLibrary::EngineLibrary()
{
    // RTLD_NOW resolves the library's symbols here, so a missing one fails the load instead of a
    // later call.
    m_handle = ::dlopen(CORVANE_BINARY_DIR "/bin/libcorvane-engine.so", RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        throw std::runtime_error(::dlerror());
    auto entry = reinterpret_cast<cve_engine_api_fn>(::dlsym(m_handle, "cve_engine_api"));
    // A missing entry point leaves m_api null, which the check below reports like a failed start.
    m_api = entry ? entry(CVE_API_VERSION) : nullptr;
    cve_error err{};
    if (!m_api || m_api->start(&err) != CVE_OK)
        throw std::runtime_error("the engine does not start");
}

EngineLibrary::~EngineLibrary()
{
    ::dlclose(m_handle);
}

ApiTable::ApiTable(const cve_api &api, const std::string &path, const char *tag) : m_api(api)
{
    cve_error err{};
    if (m_api.open(path.c_str(), tag, &m_table, &err) != CVE_OK)
        throw std::runtime_error(err.words);
    m_api.info(m_table, &m_info);
}

// The table must die before its EngineLibrary, since m_api points into the loaded library.
ApiTable::~ApiTable()
{
    m_api.close(m_table);
}

// Names match exactly, case included; an unknown one throws.
cve_field_info ApiTable::fieldNamed(const char *name) const
{
    for (uint32_t i = 0; i < m_info.field_count; ++i) {
        cve_field_info f;
        m_api.field(m_table, i, &f);
        if (std::strcmp(f.name, name) == 0)
            return f;
    }
    throw std::runtime_error(std::string("no field ") + name);
}

std::string ApiTable::text(const std::vector<char> &image, const char *field) const
{
    const cve_field_info f = fieldNamed(field);
    // Fields have a fixed width and no terminator, so the length comes from f.width; an all-blank
    // field ends up empty.
    std::string s(image.data() + f.offset, f.width);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

void ApiTable::setText(std::vector<char> &image, const char *field, const std::string &value) const
{
    const cve_field_info f = fieldNamed(field);
    // Blanking first keeps the tail of a longer old value from showing after a shorter new one.
    std::memset(image.data() + f.offset, ' ', f.width);
    // A value too long is cut: twelve characters put in the ten-wide KEY keep the first ten.
    std::memcpy(image.data() + f.offset, value.data(), std::min<size_t>(value.size(), f.width));
}

} // namespace reliability
