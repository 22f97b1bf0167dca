/*
 * Shows one message on several labels, each fitted to its own size, and turns a click on any of
 * them into a details dialog. The constructor connects the clicks once; each later show decides
 * whether they do anything, through offersDetails_, and the dialog reads the details kept last.
 */
#include "StatusLine.h"

#include "StatusText.h"

#include <QLabel>

StatusLine::StatusLine(QList<QLabel*> labels, QWidget* window)
    : QObject(window), labels_(std::move(labels)), window_(window) {
    for (QLabel* label : labels_)
        onClick(label, [this] { openDetails(); });
}

QString StatusLine::detailsPointer() { return QStringLiteral("подробнее…"); }

void StatusLine::show(const QString& shortText, const QString& fullText) {
    // Leaves `details` at its default, so a plain message also switches the click off.
    show(QStringList{shortText}, fullText);
}

void StatusLine::show(const QStringList& wordings, const QString& fullText, bool details) {
    offersDetails_ = details;
    const QString pointer = detailsPointer();
    // The label's own layout decides what fits; the last words, when they
    // are the pointer to the details, look like a link.
    const auto shown = [&](const QString& text) {
        QString html = text.toHtmlEscaped();
        if (details && text.endsWith(pointer, Qt::CaseInsensitive)) {
            // The tail is cut by the pointer's unescaped length, which holds only while the
            // pointer has no characters that HTML escaping lengthens.
            html = html.left(html.size() - pointer.size()) +
                   QStringLiteral("<a href=\"details\">%1</a>")
                       .arg(text.right(pointer.size()).toHtmlEscaped());
        }
        return html;
    };
    for (QLabel* label : labels_) {
        label->setTextFormat(Qt::RichText);
        // The test measures the label itself, so each candidate has to be set as its text first.
        const QString fitted = fittingText(wordings, [&](const QString& text) {
            label->setText(shown(text));
            return showsWhole(*label);
        });
        // The last candidate tried may be one that did not fit, so the chosen text is set again.
        label->setText(shown(fitted));
        label->setToolTip(details ? fullText + QStringLiteral("\n\nЩелчок — подробный список.")
                                  : fullText);
        label->setCursor(details ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}

void StatusLine::openDetails() {
    if (!offersDetails_)
        return;
    LoadDetailsDialog dialog(loadDetails_, window_);
    dialog.exec();
}
