#include "Clipboard.h"

#include "OutputTable.h"

#include <QMimeData>

namespace {

// A tab or a line break inside a cell would split it in a paste; the files
// cannot hold a line break, and a tab reads as well as a space.
void appendPlainCell(QString& out, const QString& cell) {
    for (const QChar c : cell)
        out += (c == u'\t' || c == u'\n' || c == u'\r') ? QChar(u' ') : c;
}

void appendHtmlCell(QString& out, const QString& cell, bool integer) {
    // Calc and Excel take a cell that reads as a number as one; a text that
    // happens to look like one is marked as text, so that «007» stays.
    out += integer ? QStringLiteral("<td align=\"right\">")
                   : QStringLiteral("<td style=\"mso-number-format:'\\@'\">");
    out += cell.toHtmlEscaped();
    out += QStringLiteral("</td>");
}

} // namespace

ClipboardTexts clipboardTexts(const OutputTable& table, const WorkControl* control) {
    ClipboardTexts texts;
    const int columns = table.columnCount();
    texts.html = QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body>"
                                "<table border=\"1\" cellspacing=\"0\">\n<tr>");
    for (int column = 0; column < columns; ++column) {
        if (column > 0)
            texts.text += u'\t';
        appendPlainCell(texts.text, table.caption(column));
        texts.html += QStringLiteral("<th>") + table.caption(column).toHtmlEscaped() +
                      QStringLiteral("</th>");
    }
    texts.text += u'\n';
    texts.html += QStringLiteral("</tr>\n");

    RowProgress progress(control, table.rowCount());
    for (int row = 0; row < table.rowCount(); ++row) {
        progress.at(row);
        texts.html += QStringLiteral("<tr>");
        for (int column = 0; column < columns; ++column) {
            const QString cell = table.text(row, column);
            if (column > 0)
                texts.text += u'\t';
            appendPlainCell(texts.text, cell);
            appendHtmlCell(texts.html, cell, table.kind(column) == FieldKind::Integer);
        }
        texts.text += u'\n';
        texts.html += QStringLiteral("</tr>\n");
    }
    texts.html += QStringLiteral("</table></body></html>\n");
    progress.done();
    return texts;
}

QMimeData* clipboardData(const ClipboardTexts& texts) {
    auto* data = new QMimeData;
    data->setText(texts.text);
    data->setHtml(texts.html);
    return data;
}
