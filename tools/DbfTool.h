// SPDX-License-Identifier: MIT
// corvane-dbf: the table tool for whoever supplies the table files, and for tests and
// benchmarks. Runs one command of the command line (see usageText()) on one table.
#pragma once

#include "CommandLine.h"

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace tools {

class DbfTool {
public:
    // in is what --from - reads (standard input); out takes the records and answers.
    DbfTool(std::istream &in, std::ostream &out) : m_in(in), m_out(out) {}

    // Runs the whole tool: parses args (without the program name), runs the command, prints
    // every failure as one line "corvane-dbf: <message>" on err. Returns the exit status: 0 or
    // 1. Without in, --from - reads std::cin.
    static int main(const std::vector<std::string> &args, std::istream &in, std::ostream &out,
                    std::ostream &err);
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
    void info(const Command &command);

    std::istream &m_in;
    std::ostream &m_out;
};

} // namespace tools
