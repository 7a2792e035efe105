// SPDX-License-Identifier: MIT
// The loadable engine as the table layer loads it (dlopen, one entry point), for the reliability
// tests that drive tables the way the program does, and small helpers over its record images.
#pragma once

#include <corvane/engine_api.h>

#include <cstdint>
#include <string>
#include <vector>

namespace reliability {

class EngineLibrary {
public:
    // Loads libcorvane-engine.so from the build's bin folder and starts it; throws
    // std::runtime_error when that fails.
    EngineLibrary();
    ~EngineLibrary();
    EngineLibrary(const EngineLibrary &) = delete;
    EngineLibrary &operator=(const EngineLibrary &) = delete;

    const cve_api &api() const { return *m_api; }

private:
    void *m_handle = nullptr;
    const cve_api *m_api = nullptr;
};

// One open table through the C interface, closed when the object dies.
class ApiTable {
public:
    // Opens path in the order of tag; throws std::runtime_error with the engine's words.
    ApiTable(const cve_api &api, const std::string &path, const char *tag);
    ~ApiTable();
    ApiTable(const ApiTable &) = delete;
    ApiTable &operator=(const ApiTable &) = delete;

    cve_table *get() const { return m_table; }
    uint32_t recordLength() const { return m_info.record_length; }
    // A blank record image (not deleted).
    std::vector<char> blank() const { return std::vector<char>(m_info.record_length, ' '); }
    // The field's text in an image, trailing blanks dropped.
    std::string text(const std::vector<char> &image, const char *field) const;
    void setText(std::vector<char> &image, const char *field, const std::string &value) const;

private:
    cve_field_info fieldNamed(const char *name) const;

    const cve_api &m_api;
    cve_table *m_table = nullptr;
    cve_table_info m_info{};
};

} // namespace reliability
