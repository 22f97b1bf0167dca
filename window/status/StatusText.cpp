/*
 * Picks and shortens wordings through a caller's `fits` test, measures whether a label shows its
 * text, and reports clicks on a label through an event filter. The text search knows nothing of
 * widgets: showsWhole can serve as its test once the candidate is on the label.
 */
#include "StatusText.h"

#include <QLabel>
#include <QMouseEvent>

QString fittingText(const QStringList& wordings, const std::function<bool(const QString&)>& fits) {
    for (const QString& text : wordings) {
        if (fits(text))
            return text;
    }
    if (wordings.isEmpty())
        return {};
    const QString& last = wordings.last();
    QString taken;
    // Grows the text while it fits with the ellipsis: of "one two three", "one…" is tried, then
    // "one two…"; if the second fails, "one…" is returned.
    for (const QString& word : last.split(u' ')) {
        const QString next = taken.isEmpty() ? word : taken + u' ' + word;
        if (!fits(next + QStringLiteral("…")))
            break;
        taken = next;
    }
    if (taken.isEmpty()) {
        // Not even the first word: letter by letter.
        for (const QChar c : last) {
            if (!fits(taken + c + QStringLiteral("…")))
                break;
            taken += c;
        }
    }
    // When not even one letter fits, this is the ellipsis alone, returned untested.
    return taken + QStringLiteral("…");
}

bool showsWhole(const QLabel& label) {
    return label.heightForWidth(label.width()) <= label.height() &&
           label.minimumSizeHint().width() <= label.width();
}

namespace {

class ClickFilter : public QObject {
public:
    ClickFilter(QObject* parent, std::function<void()> clicked)
        : QObject(parent), clicked_(std::move(clicked)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt sends the release to the widget that was pressed even if the mouse has since left it,
        // so the position is checked too.
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
            static_cast<QWidget*>(watched)->rect().contains(
                static_cast<QMouseEvent*>(event)->position().toPoint())) {
            clicked_();
            // Ends the event here; the label does not handle this release itself.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> clicked_;
};

} // namespace

void onClick(QLabel* label, std::function<void()> clicked) {
    // The label is the filter's parent and deletes it.
    label->installEventFilter(new ClickFilter(label, std::move(clicked)));
}

QString stepActionText(const QString& verb, const QString& step) {
    return step.isEmpty() ? verb : verb + QStringLiteral(": ") + step;
}
