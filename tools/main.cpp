// SPDX-License-Identifier: MIT
// corvane-dbf: see DbfTool.h.
#include "DbfTool.h"
#include "OutputBuffer.h"

#include <iostream>
#include <unistd.h>

int main(int argc, char **argv)
{
    std::ios::sync_with_stdio(false);
    // Standard output through a buffer that keeps the cause of a failed write.
    tools::OutputBuffer buffer(STDOUT_FILENO);
    std::ostream out(&buffer);
    return tools::DbfTool::main(std::vector<std::string>(argv + 1, argv + argc), std::cin, out, std::cerr);
}
