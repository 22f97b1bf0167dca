#include "WrappingHeaderView.h"

#include <QFontMetrics>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <algorithm>

WrappingHeaderView::WrappingHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    // The style hands the alignment to its text drawing as flags, word wrap included.
    setDefaultAlignment(Qt::AlignCenter | Qt::Alignment::fromInt(Qt::TextWordWrap));
    // Qt 6 elides a caption to one line before drawing it; a wrapped caption
    // must reach the painter whole.
    setTextElideMode(Qt::ElideNone);
    setSectionsClickable(true);
    connect(this, &QHeaderView::sectionResized, this, [this] {
        if (!spreading_)
            fitHeightToCaptions();
    });
    connect(this, &QHeaderView::sectionCountChanged, this, [this] {
        if (!spreading_)
            fitHeightToCaptions();
    });
}

QString WrappingHeaderView::caption(int logicalIndex) const {
    if (!model())
        return {};
    return model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
}

int WrappingHeaderView::margin() const {
    return style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
}

int WrappingHeaderView::longestWordWidth(int logicalIndex) const {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    int widest = 0;
    for (const QString& word : caption(logicalIndex).split(blanks, Qt::SkipEmptyParts))
        widest = std::max(widest, fontMetrics().horizontalAdvance(word));
    // Room for the margins and for the sort indicator that a sortable
    // header draws beside the caption.
    return widest + 4 * margin() + 12;
}

QSize WrappingHeaderView::sectionSizeFromContents(int logicalIndex) const {
    const QSize single = QHeaderView::sectionSizeFromContents(logicalIndex);
    const int width = sectionSize(logicalIndex);
    if (width <= 0)
        return single;
    const QRect wrapped =
        fontMetrics().boundingRect(QRect(0, 0, std::max(1, width - 2 * margin()), 1 << 16),
                                   Qt::AlignCenter | Qt::TextWordWrap, caption(logicalIndex));
    return {single.width(), std::max(single.height(), wrapped.height() + 2 * margin())};
}

void WrappingHeaderView::spreadSections(int width) {
    const int sections = count();
    if (sections == 0)
        return;
    const int share = width / sections;
    {
        // One fit for all the columns, not one for each resized.
        const QScopedValueRollback<bool> spreading(spreading_, true);
        for (int i = 0; i < sections; ++i)
            resizeSection(i, std::max(share, longestWordWidth(i)));
    }
    fitHeightToCaptions();
}

void WrappingHeaderView::fitHeightToCaptions() {
    int height = 0;
    for (int i = 0; i < count(); ++i)
        height = std::max(height, sectionSizeFromContents(i).height());
    if (height == 0)
        height = QHeaderView::sizeHint().height();
    if (height == minimumHeight() && height == maximumHeight())
        return;
    setFixedHeight(height);
    // The table lays out its header and viewport again on this signal.
    emit geometriesChanged();
}

int columnsWidth(const QTableView* view) {
    return view->width() - 2 * view->frameWidth() - view->verticalHeader()->sizeHint().width() -
           view->verticalScrollBar()->sizeHint().width();
}
