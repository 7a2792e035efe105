// SPDX-License-Identifier: MIT
// corvane-dbf: the table tool for whoever supplies the table files, and for tests and
// benchmarks. Runs one command of the command line (see usageText()) on one table.
#pragma once

#include "CommandLine.h"

#include <ostream>
#include <string>
#include <vector>

namespace tools {

class DbfTool {
public:
    explicit DbfTool(std::ostream &out) : m_out(out) {}

    // Runs the whole tool: parses args (without the program name), runs the command, prints
    // every failure as "corvane-dbf: <message>" on err. Returns the exit status: 0 or 1.
    static int main(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

    // Runs one parsed command. Throws ToolError or engine::EngineError.
    void run(const Command &command);

private:
    void create(const Command &command);
    void dump(const Command &command);
    void search(const Command &command);
    void append(const Command &command);
    void set(const Command &command);
    void remove(const Command &command);
    void check(const Command &command);
    void reindex(const Command &command);

    std::ostream &m_out;
};

} // namespace tools
