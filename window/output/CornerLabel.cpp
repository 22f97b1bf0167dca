#include "CornerLabel.h"

#include <QEvent>

CornerLabel::CornerLabel(QWidget* parent) : QLabel(parent) {}

void CornerLabel::setLine(const QString& text) {
    setText(text);
    fit(QLabel::sizeHint().expandedTo(minimumSize()));
}

QSize CornerLabel::sizeHint() const { return minimumSize(); }

QSize CornerLabel::minimumSizeHint() const { return minimumSize(); }

void CornerLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // Another font or style measures every text anew; the widest so far
    // may no longer be what the text needs.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fit(QLabel::sizeHint());
}

void CornerLabel::fit(QSize needed) {
    if (needed != minimumSize() || needed != maximumSize())
        setFixedSize(needed);
}
