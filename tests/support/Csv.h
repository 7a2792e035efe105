// SPDX-License-Identifier: MIT
// Test support: reads a small RFC 4180 CSV file (quoted fields, doubled quotes, CRLF or LF) into
// rows of fields, for comparing tables with the decoded fixtures.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

std::vector<std::vector<std::string>> readCsv(const std::string &path);

} // namespace testsupport
