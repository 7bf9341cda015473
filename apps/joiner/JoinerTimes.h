#pragma once
// The times the joiner window shows: each listed file's duration (drawn at the right end
// of its row), the list's total, and the elapsed and remaining time of a job (on its
// progress bar, the status line being full with its own text).
#include <QStyledItemDelegate>
#include <cstdint>
#include <string>

namespace vexmo::joiner {

// The item data role of a listed file's duration text.
constexpr int DurationRole = Qt::UserRole + 1;

// µs as H:MM:SS.cc; "unknown" when negative.
std::string DurationClock(int64_t AMicroseconds);

// The times of a job ADone µs into ATotal: "elapsed 0:00:03; remaining 0:00:04" (the
// remaining time only when the total is known).
std::string ProgressTimes(int64_t ADone, int64_t ATotal, double AElapsedSeconds);

// Draws a list row as usual, with its duration text right-aligned over it.
class TDurationDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override;
};

} // namespace vexmo::joiner
