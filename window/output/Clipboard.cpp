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
    out += integer ? QStringLiteral("<td align=\"right\">") : QStringLiteral("<td class=\"t\">");
    out += cell.toHtmlEscaped();
    out += QStringLiteral("</td>");
}

} // namespace

ClipboardTexts clipboardTexts(const OutputTable& table, const WorkControl* control) {
    ClipboardTexts texts;
    const int columns = table.columnCount();
    // Excel keeps a cell of class "t" as text, so that a text that looks
    // like a number («007») stays as typed; Calc takes the numbers it sees.
    texts.html = QStringLiteral("<html><head><meta charset=\"utf-8\">"
                                "<style>td.t{mso-number-format:\"\\@\"}</style></head><body>"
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

    // Runs of rows are made on several threads and joined in row order.
    const std::vector<ClipboardTexts> runs = inRowRuns<ClipboardTexts>(
        table.rowCount(), control, [&](ClipboardTexts& run, int first, int last, auto&& at) {
            for (int row = first; row < last; ++row) {
                at(row);
                run.html += QStringLiteral("<tr>");
                for (int column = 0; column < columns; ++column) {
                    const QString cell = table.text(row, column);
                    if (column > 0)
                        run.text += u'\t';
                    appendPlainCell(run.text, cell);
                    appendHtmlCell(run.html, cell, table.kind(column) == FieldKind::Integer);
                }
                run.text += u'\n';
                run.html += QStringLiteral("</tr>\n");
            }
        });
    qsizetype textSize = texts.text.size();
    qsizetype htmlSize = texts.html.size() + 32;
    for (const ClipboardTexts& run : runs) {
        textSize += run.text.size();
        htmlSize += run.html.size();
    }
    texts.text.reserve(textSize);
    texts.html.reserve(htmlSize);
    for (const ClipboardTexts& run : runs) {
        texts.text += run.text;
        texts.html += run.html;
    }
    texts.html += QStringLiteral("</table></body></html>\n");
    return texts;
}

QMimeData* clipboardData(const ClipboardTexts& texts) {
    auto* data = new QMimeData;
    data->setText(texts.text);
    data->setHtml(texts.html);
    return data;
}
