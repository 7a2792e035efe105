// SPDX-License-Identifier: MIT
// The production index file: opening and validating it, walking a tag, keeping every tag right.
#include "mdx/MdxFile.h"

#include "mdx/MdxIndex.h"

namespace engine {

std::unique_ptr<MdxFile> MdxFile::open(std::unique_ptr<File> file, const DbfLayout &layout)
{
    return std::make_unique<MdxIndex>(std::move(file), layout);
}

std::unique_ptr<MdxFile> MdxFile::create(std::unique_ptr<File> file, const DbfLayout &layout,
                                         const std::vector<TagSpec> &tags)
{
    MdxIndex::writeNew(*file, layout, tags);
    return std::make_unique<MdxIndex>(std::move(file), layout);
}

} // namespace engine
