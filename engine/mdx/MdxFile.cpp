// SPDX-License-Identifier: MIT
// The production index's two ways in, opening a file and creating one: both hand the file to
// MdxIndex (MdxIndex.h), which validates it and does the rest of MdxFile's work.
#include "mdx/MdxFile.h"

#include "mdx/MdxIndex.h"

namespace engine {

// Puts an MdxIndex behind the MdxFile interface and hands it the file.
std::unique_ptr<MdxFile> MdxFile::open(std::unique_ptr<File> file, const DbfLayout &layout)
{
    return std::make_unique<MdxIndex>(std::move(file), layout);
}

std::unique_ptr<MdxFile> MdxFile::create(std::unique_ptr<File> file, const DbfLayout &layout,
                                         const std::vector<TagSpec> &tags)
{
    // writeNew only borrows the file, so it must run before the move gives it away.
    MdxIndex::writeNew(*file, layout, tags);
    return std::make_unique<MdxIndex>(std::move(file), layout);
}

} // namespace engine
