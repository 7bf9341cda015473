#include "JoinerTimes.h"

#include <QPainter>
#include <algorithm>

#include "options/LibraryLog.h"

namespace vexmo::joiner {

namespace {

std::string WholeSeconds(double ASeconds) {
    const auto s = static_cast<long long>(std::max(ASeconds, 0.0) + 0.5);
    return FormatText("%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
}

} // namespace

std::string DurationClock(int64_t AMicroseconds) {
    if (AMicroseconds < 0) return "unknown";
    const int64_t centis = (AMicroseconds + 5000) / 10000;
    return FormatText("%lld:%02lld:%02lld.%02lld", static_cast<long long>(centis / 360000),
                      static_cast<long long>(centis / 6000 % 60), static_cast<long long>(centis / 100 % 60),
                      static_cast<long long>(centis % 100));
}

std::string ProgressTimes(int64_t ADone, int64_t ATotal, double AElapsedSeconds) {
    const int64_t done = std::max<int64_t>(ADone, 0);
    std::string text = "elapsed " + WholeSeconds(AElapsedSeconds);
    if (ATotal > 0 && done > 0)
        text += "; remaining " +
                WholeSeconds(AElapsedSeconds * static_cast<double>(std::max<int64_t>(ATotal - done, 0)) /
                             static_cast<double>(done));
    return text;
}

void TDurationDelegate::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                              const QModelIndex& AIndex) const {
    QStyledItemDelegate::paint(APainter, AOption, AIndex);
    const QString duration = AIndex.data(DurationRole).toString();
    if (duration.isEmpty()) return;
    APainter->save();
    APainter->setPen(AOption.palette.color(AOption.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                    : QPalette::Text));
    APainter->drawText(AOption.rect.adjusted(0, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, duration);
    APainter->restore();
}

} // namespace vexmo::joiner
