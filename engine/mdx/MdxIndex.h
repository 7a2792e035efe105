// SPDX-License-Identifier: MIT
// The production index as MdxFile implements it: the validated file header and tag table, one
// MdxTree per tag with its compiled key expression, and the rewrites (create, empty, rebuild).
#pragma once

#include "EngineError.h"
#include "expr/KeyExpression.h"
#include "mdx/MdxFile.h"
#include "mdx/MdxPager.h"
#include "mdx/MdxTree.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

class MdxIndex final : public MdxFile
{
public:
    // Reads and validates the index (see MdxFile::open).
    MdxIndex(std::unique_ptr<File> file, const DbfLayout &layout);

    // Writes a new index with one empty tag for each TagSpec (see MdxFile::create).
    static void writeNew(File &file, const DbfLayout &layout, const std::vector<TagSpec> &tags);

    size_t tagCount() const override { return m_tags.size(); }
    const MdxTagInfo &tag(size_t i) const override { return m_tags[i].info; }
    std::optional<size_t> findTag(const std::string &name) const override;
    using MdxFile::walk;
    std::unique_ptr<MdxTagWalker> walk(size_t tag, uint32_t records) override;
    std::string makeKey(size_t tag, const uint8_t *record) const override;
    int compare(size_t tag, const std::string &keyA, uint32_t recA, const std::string &keyB,
                uint32_t recB) const override;
    bool containsKey(size_t tag, const std::string &key) override;
    void insertRecord(uint32_t recno, const uint8_t *record) override;
    std::string takeInsertedKey(size_t tag) override;
    void updateRecord(uint32_t recno, const uint8_t *oldRecord, const uint8_t *newRecord) override;
    void removeRecord(uint32_t recno, const uint8_t *record) override;
    void empty() override;

    // Whether insertions at the right edge of each tag go through its edge leaf (MdxEdgeLeaf.h):
    // on, unless a test compares the plain search with it.
    void useEdgeLeaf(bool on);
    bool isEmpty() override;
    void rebuild(const RecordSource &source) override;
    std::optional<std::string> check(const RecordSource &source) override;
    void setRecordScan(std::function<RecordSource()> scan) override { m_scan = std::move(scan); }
    void setExclusive(bool exclusive) override;
    bool changedOnDisk() override;
    void reload() override;
    void sync() override { m_file->sync(); }
    File &file() override { return *m_file; }

private:
    struct Tag
    {
        MdxTagInfo info;
        uint32_t headerPage = 0;
        std::shared_ptr<mdx::MdxTree> tree;
        std::optional<KeyExpression> expression;
        std::optional<EngineError> refusal; // why the tag cannot be kept up to date
        bool counted = false; // its change counter went up in this exclusive stretch
    };

    [[noreturn]] void damaged(Msg why, std::initializer_list<std::string_view> args = {}) const;
    void load();
    std::vector<uint8_t> snapshot();
    void refresh();
    // Counts a change of tag: once per change, and once for a whole exclusive stretch (a batch
    // of changes that reaches the file as one).
    void countChange(size_t tag);
    void requireWritable() const;
    // Before a change: the free list holds no block in use (see MdxFile's changes).
    void verifyFreeList();
    void replaceHolder(size_t tag, const std::string &key, uint32_t recno);
    std::vector<std::vector<uint8_t>> readTagHeaders();
    void writeTableAndHeader(uint32_t pagesInFile);

    std::unique_ptr<File> m_file;
    DbfLayout m_layout;
    std::shared_ptr<mdx::MdxPager> m_pager;
    std::vector<Tag> m_tags;
    std::vector<uint8_t> m_head; // file header and tag table (pages 0-3) as last read
    std::vector<uint8_t> m_snapshot;
    std::function<RecordSource()> m_scan;
    bool m_exclusive = false; // no other program changes the file meanwhile (setExclusive)
    bool m_edgeLeaf = true;   // see useEdgeLeaf()
    std::vector<std::string> m_keys; // the keys of the record being inserted, per tag
};

} // namespace engine
