// SPDX-License-Identifier: MIT
// The change session: the change protocol's state and its transitions over the overlays, the
// journal and the batch's locks (see ChangeSession.h).
#include "table/ChangeSession.h"

#include "EngineError.h"
#include "table/OverlayFile.h"
#include "table/TableJournal.h"

#include <cassert>

namespace engine {

ChangeSession::ChangeSession() = default;
ChangeSession::~ChangeSession() = default;
ChangeSession::ChangeSession(ChangeSession &&) noexcept = default;
ChangeSession &ChangeSession::operator=(ChangeSession &&) noexcept = default;

void ChangeSession::openJournal(const std::string &path)
{
    m_journal = std::make_unique<TableJournal>(path);
}

void ChangeSession::bind(OverlayFile &dbf, OverlayFile *mdx) noexcept
{
    m_dbf = &dbf;
    m_mdx = mdx;
}

bool ChangeSession::journalPending() const
{
    return owesJournal() || m_journal->pending();
}

void ChangeSession::moveTo(State state) noexcept
{
    m_state = state;
    assert(consistent());
}

void ChangeSession::beginOverlays(bool stream)
{
    m_dbf->begin(stream);
    if (m_mdx)
        m_mdx->begin(stream);
}

void ChangeSession::endOverlays() noexcept
{
    m_dbf->end();
    if (m_mdx)
        m_mdx->end();
}

void ChangeSession::begin()
{
    assert(m_state == State::Idle);
    beginOverlays(true);
    moveTo(State::Changing);
}

void ChangeSession::beginBatch(Locks locks)
{
    assert(m_state == State::Idle);
    beginOverlays(true);
    m_batch = std::make_unique<Locks>(std::move(locks));
    moveTo(State::Batch);
}

void ChangeSession::markStep()
{
    assert(m_state == State::Batch);
    m_dbf->mark();
    if (m_mdx)
        m_mdx->mark();
}

void ChangeSession::rollbackStep()
{
    assert(m_state == State::Batch);
    m_dbf->rollback();
    if (m_mdx)
        m_mdx->rollback();
}

std::unique_ptr<ChangeSession::Locks> ChangeSession::endBatch()
{
    assert(m_state == State::Batch);
    std::unique_ptr<Locks> locks = std::move(m_batch);
    moveTo(State::Changing);
    return locks;
}

bool ChangeSession::write()
{
    assert(m_state == State::Changing);
    return m_journal->write(*m_dbf, m_mdx, m_durable);
}

void ChangeSession::endChange() noexcept
{
    assert(m_state == State::Changing);
    endOverlays();
    moveTo(State::Idle);
}

bool ChangeSession::apply()
{
    assert(m_state == State::Changing);
    // The journal is complete (and durable): the change is decided and is reported done. Writing
    // it into the files is tried again at once when the disk refuses, since a failing write or
    // sync may pass the next time; when it keeps failing, the overlays keep showing the change,
    // and every later look (change, refresh, check, another opening) applies the journal first.
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        try {
            m_journal->apply(m_dbf->base(), m_mdx ? &m_mdx->base() : nullptr);
            break;
        } catch (const EngineError &) {
            if (attempt == kAttempts) {
                moveTo(State::Unapplied);
                return false;
            }
        }
    }
    endOverlays();
    moveTo(State::Idle);
    return true;
}

void ChangeSession::checkpointIfDue()
{
    assert(m_state == State::Idle);
    if (m_journal->size() < TableJournal::kCheckpointBytes)
        return;
    try {
        m_journal->checkpoint(m_dbf->base(), m_mdx ? &m_mdx->base() : nullptr, m_durable);
    } catch (const EngineError &) {
        moveTo(State::Unsynced); // applied; the next look replays the journal and syncs again
    }
}

bool ChangeSession::recover()
{
    assert(m_state == State::Idle || owesJournal());
    const bool applied = m_journal->recover(m_dbf->base(), m_mdx ? &m_mdx->base() : nullptr, m_durable);
    const bool owed = owesJournal();
    if (m_state == State::Unapplied)
        endOverlays();
    moveTo(State::Idle);
    return applied || owed;
}

bool ChangeSession::closingWrites() const
{
    return m_journal && (m_journal->size() != 0 || owesJournal() || m_journal->exists());
}

void ChangeSession::close()
{
    File *mdx = m_mdx ? &m_mdx->base() : nullptr;
    if (owesJournal())
        m_journal->recover(m_dbf->base(), mdx, m_durable);
    else
        m_journal->close(m_dbf->base(), mdx, m_durable);
}

void ChangeSession::view()
{
    assert(m_state == State::Idle || m_state == State::Viewing);
    if (m_dbf->active())
        endOverlays();
    moveTo(State::Idle);
    m_viewStamp = m_journal->stamp();
    if (m_viewStamp.empty())
        return;
    beginOverlays();
    bool shown = false;
    try {
        shown = m_journal->replay(*m_dbf, m_mdx);
    } catch (...) {
        // A journal that cannot be read may hold changes reported done: refuse to show less.
        endOverlays();
        throw;
    }
    if (shown)
        moveTo(State::Viewing);
    else
        endOverlays();
}

bool ChangeSession::viewIsStale(bool filesChanged) const
{
    return m_journal->stamp() != m_viewStamp || (m_state == State::Viewing && filesChanged);
}

bool ChangeSession::consistent() const noexcept
{
    // Overlays that are on are on together; a batch's locks exist exactly in BATCH, held.
    if (!m_dbf)
        return m_state == State::Idle && !m_batch;
    const bool on = m_dbf->active();
    if (m_mdx && m_mdx->active() != on)
        return false;
    if ((m_batch != nullptr) != (m_state == State::Batch))
        return false;
    switch (m_state) {
    case State::Idle:
    case State::Unsynced:
        return !on;
    case State::Changing:
    case State::Unapplied:
    case State::Viewing:
        return on;
    case State::Batch:
        return on && m_batch->header.held();
    }
    return false;
}

} // namespace engine
