// SPDX-License-Identifier: MIT
// corvane-dbf: see DbfTool.h.
#include "DbfTool.h"

#include <iostream>

int main(int argc, char **argv)
{
    std::ios::sync_with_stdio(false);
    return tools::DbfTool::main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
