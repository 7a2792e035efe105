// SPDX-License-Identifier: MIT
// One keyed edit: a row's KEY changed and posted with the index kept, ours (the engine alone,
// and the table layer's Edit, FieldValues and Post) beside one SQLite UPDATE in autocommit mode
// with the default journal. Each iteration moves the row's key to the other of two values; the
// row gets its own key back at the end.
#include "BenchSession.h"
#include "Benchmarks.h"

#include <StringField.h>
#include <Table.h>

#include <functional>

namespace bench {

namespace {

// Calls undo when the scope ends, on a failure too, so the archive keeps its keys for the
// benchmarks that follow; a failure of undo itself is left to the next check.
class Undo
{
public:
    explicit Undo(std::function<void()> undo) : m_undo(std::move(undo)) {}
    ~Undo()
    {
        try {
            m_undo();
        } catch (const std::exception &e) {
            recordFailure(std::string("giving the edited row its key back: ") + e.what());
        }
    }
    Undo(const Undo &) = delete;
    Undo &operator=(const Undo &) = delete;

private:
    std::function<void()> m_undo;
};

// The edited article (the same record number and SQLite rowid, the middle of the file) and its
// two keys: its own and that of another article.
struct EditTarget
{
    uint32_t recno = 0;
    std::string ownKey;
    std::string otherKey;
};

EditTarget editTarget(Session &session)
{
    engine::Table &articles = session.articles();
    articles.refresh();
    require(articles.recordCount() > 0, "the archive is empty");
    // Copied: a change of the table makes the engine read its header again, which replaces the
    // layout (and every reference into it).
    const engine::DbfColumn key = *articles.layout().find("KEY");
    EditTarget target;
    target.recno = articles.recordCount() / 2 + 1;
    target.ownKey = articles.fieldText(articles.readRecord(target.recno).data(), key);
    target.otherKey =
        articles.fieldText(articles.readRecord(articles.recordCount() / 4 + 1).data(), key);
    if (target.otherKey == target.ownKey)
        target.otherKey = "19000101";
    SqliteStatement select = session.sqlite().prepare("SELECT key FROM articles WHERE rowid = ?1");
    select.bind(1, static_cast<int64_t>(target.recno));
    require(select.step() && select.text(0) == target.ownKey,
            "SQLite holds another key for the edited row");
    return target;
}

enum class EngineSync { Durable, NoSync };

void editWithEngine(benchmark::State &state, const Case &c, EngineSync sync)
{
    guarded(state, c, [&] {
        Session &session = Session::of(c.data);
        engine::Table &articles = session.articles();
        const EditTarget target = editTarget(session);
        const engine::DbfColumn key = *articles.layout().find("KEY");
        std::vector<uint8_t> image(articles.recordLength());
        bool moved = false;
        auto edit = [&] {
            articles.lockRecord(target.recno);
            articles.readRecord(target.recno, image.data(), true);
            articles.setFieldText(image.data(), key, moved ? target.ownKey : target.otherKey);
            articles.update(target.recno, image.data());
            articles.unlockRecord(target.recno);
            moved = !moved;
        };
        articles.setDurable(sync == EngineSync::Durable);
        const Undo undo([&] {
            if (moved)
                edit();
            articles.setDurable(true);
        });
        if (session.firstRun(c.name)) {
            edit();
            const std::optional<uint64_t> pos = articles.positionOf(target.recno);
            require(pos.has_value(), "the edited row is not in the tag order");
            const uint32_t there = articles.recnoAt(*pos);
            const std::string keyThere = articles.fieldText(articles.readRecord(there).data(), key);
            require(there == target.recno && keyThere == target.otherKey,
                    "the edited row does not stand under its new key: position " +
                        std::to_string(*pos) + " holds record " + std::to_string(there) +
                        " (edited: " + std::to_string(target.recno) + ") with key " + keyThere +
                        " (expected " + target.otherKey + ")");
            if (c.data.rows <= 100000) // a whole comparison; too long for the large archive
                require(!articles.check(), "the index disagrees with the records after an edit");
        }
        for (auto _ : state)
            edit();
    });
}

void BM_KeyEdit_Engine(benchmark::State &state, const Case &c)
{
    editWithEngine(state, c, EngineSync::Durable);
}

void BM_KeyEdit_EngineNoSync(benchmark::State &state, const Case &c)
{
    editWithEngine(state, c, EngineSync::NoSync);
}

void BM_KeyEdit_Layer(benchmark::State &state, const Case &c)
{
    guarded(state, c, [&] {
        Session &session = Session::of(c.data);
        const EditTarget target = editTarget(session);
        data::Table &table = session.layerArticles();
        table.First(); // takes in the engine benchmark's edits, outside the timing
        table.RecordCount(); // the whole tag order read, as the first change would, outside the timing
        const std::optional<uint64_t> pos = session.articles().positionOf(target.recno);
        require(pos.has_value(), "the edited row is not in the tag order");
        table.moveTo(static_cast<qint64>(*pos));
        data::StringField *key = table.FieldByName(QStringLiteral("KEY"));
        require(key->AsString().toStdString() == target.ownKey,
                "the table layer stands on another row");
        const QString keys[2] = {QString::fromStdString(target.otherKey),
                                 QString::fromStdString(target.ownKey)};
        bool moved = false;
        auto edit = [&] {
            table.Edit();
            table.FieldValues[QStringLiteral("KEY")] = keys[moved];
            table.Post();
            moved = !moved;
        };
        const Undo undo([&] {
            if (table.State() != data::dsBrowse)
                table.Cancel();
            if (moved)
                edit();
        });
        if (session.firstRun(c.name)) {
            edit();
            require(key->AsString() == keys[0], "the posted row is not current under its new key");
        }
        for (auto _ : state)
            edit();
    });
}

void BM_KeyEdit_SQLite(benchmark::State &state, const Case &c)
{
    guarded(state, c, [&] {
        Session &session = Session::of(c.data);
        const EditTarget target = editTarget(session);
        SqliteDb &db = session.sqlite();
        SqliteStatement update = db.prepare("UPDATE articles SET key = ?1 WHERE rowid = ?2");
        update.bind(2, static_cast<int64_t>(target.recno));
        bool moved = false;
        auto edit = [&] {
            update.bind(1, moved ? target.ownKey : target.otherKey);
            update.step();
            update.reset();
            moved = !moved;
        };
        const Undo undo([&] {
            if (moved)
                edit();
        });
        if (session.firstRun(c.name)) {
            edit();
            require(db.changes() == 1, "SQLite's update changed no row");
        }
        for (auto _ : state)
            edit();
    });
}

} // namespace

void registerEditBenchmarks(const Dataset &data)
{
    registerCase({benchmarkName("KeyEdit", "SQLite", data.rows), data}, BM_KeyEdit_SQLite,
                 benchmark::kMicrosecond);
    registerCase({benchmarkName("KeyEdit", "Engine", data.rows), data}, BM_KeyEdit_Engine,
                 benchmark::kMicrosecond);
    registerCase({benchmarkName("KeyEdit", "EngineNoSync", data.rows), data},
                 BM_KeyEdit_EngineNoSync, benchmark::kMicrosecond);
    registerCase({benchmarkName("KeyEdit", "Layer", data.rows), data}, BM_KeyEdit_Layer,
                 benchmark::kMicrosecond);
}

} // namespace bench
