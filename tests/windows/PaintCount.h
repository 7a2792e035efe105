// SPDX-License-Identifier: MIT
// Counts the paint events the watched widgets receive, for tests of what a step repaints.
#pragma once

#include <QEvent>
#include <QHash>
#include <QObject>
#include <QWidget>

namespace testing_windows {

class PaintCount : public QObject {
public:
    PaintCount() = default;
    explicit PaintCount(QWidget *widget) { watch(widget); }

    void watch(QWidget *widget)
    {
        widget->installEventFilter(this);
        m_paints[widget] = 0;
    }
    // The paint events widget received since it was watched.
    int of(const QWidget *widget) const { return m_paints.value(widget); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++m_paints[watched];
        return false;
    }

private:
    QHash<const QObject *, int> m_paints;
};

} // namespace testing_windows
