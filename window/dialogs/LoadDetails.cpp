/*
 * Turns a load's summary into per-file details and shows them as a tree that can be copied as
 * text. loadDetails does the interpreting; after it, the dialog and detailsText both build their
 * lines through fileLine and entriesOf, so the list on screen and the copied text say the same.
 * The dialog makes its text once, in the constructor, and keeps no reference to the details.
 */
#include "LoadDetails.h"

#include "CategoryLoad.h"
#include "FileText.h"
#include "RussianCounts.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QString fileLine(const FileDetails& file) {
    return QStringLiteral("%1 — записей: %2, кодировка %3")
        .arg(file.file, countText(file.records), file.encoding);
}

// One entry per note and per doubtful line, in that order.
QStringList entriesOf(const FileDetails& file) {
    // Starts from a copy of the notes, so the details themselves stay unchanged. The count of
    // unlisted lines comes last, as a remainder after the lines that are named.
    QStringList entries = file.notes;
    for (const FileDetails::Line& line : file.lines)
        entries << QStringLiteral("строка %1: %2").arg(line.number).arg(line.problem);
    if (file.unlistedLines > 0)
        entries
            << QStringLiteral("и ещё сомнительных строк: %1").arg(countText(file.unlistedLines));
    return entries;
}

} // namespace

std::vector<FileDetails> loadDetails(const LoadSummary& summary) {
    std::vector<FileDetails> files;
    for (const FileLoadSummary& loaded : summary.files) {
        FileDetails file;
        file.file = QDir::toNativeSeparators(QFileInfo(loaded.fileName).absoluteFilePath());
        file.records = loaded.records;
        file.encoding = encodingName(loaded.encoding);
        // Mixed encodings are worth a note only when the file as a whole was taken for something
        // else; for a Windows-1251 file the encoding in its heading already says it.
        if (loaded.windows1251Lines > 0 && loaded.encoding != FileEncoding::Windows1251) {
            file.notes << QStringLiteral("строк в кодировке Windows-1251: %1")
                              .arg(countText(loaded.windows1251Lines));
        }
        if (loaded.invalidBytes)
            file.notes << QStringLiteral("недопустимые байты заменены знаком «�»");
        // The load says what was wrong with each line it lists; where it
        // does not (a text parsed in one go), the file's kinds of fault.
        QString problem;
        // A fallback wording for the whole file. It names one fault only when the counts rule out
        // the other: 3 short and 0 unparsed lines give the text about missing fields, while 3 and
        // 2 give the combined one, since a given line could be either.
        if (loaded.shortLines > 0 && loaded.unparsedLines == 0)
            problem = QStringLiteral("меньше полей, чем в категории; недостающие — по умолчанию");
        else if (loaded.unparsedLines > 0 && loaded.shortLines == 0)
            problem = QStringLiteral("нечисловое значение в числовом столбце прочитано как 0");
        else
            problem = QStringLiteral("меньше полей, чем в категории, или нечисловое значение "
                                     "(прочитано как 0)");
        for (std::size_t i = 0; i < loaded.problemLines.size(); ++i) {
            // The reasons may be fewer than the line numbers, or empty for some lines, so the
            // index is checked before the reason is read.
            const bool known =
                i < loaded.problemReasons.size() && !loaded.problemReasons[i].isEmpty();
            file.lines.push_back(
                {loaded.problemLines[i], known ? loaded.problemReasons[i] : problem});
        }
        // The counts are unsigned, so the comparison guards the subtraction against wrapping
        // round. With 120 doubtful lines and 100 listed, 20 are reported as unlisted.
        if (loaded.doubtfulLines > loaded.problemLines.size())
            file.unlistedLines = loaded.doubtfulLines - loaded.problemLines.size();
        files.push_back(std::move(file));
    }
    return files;
}

// Entries are indented by four spaces under their file, which keeps the grouping of the tree in
// plain text. The result ends with a line break even when there are no files.
QString detailsText(const std::vector<FileDetails>& files) {
    QStringList lines;
    for (const FileDetails& file : files) {
        lines << fileLine(file);
        for (const QString& entry : entriesOf(file))
            lines << QStringLiteral("    ") + entry;
    }
    return lines.join(u'\n') + u'\n';
}

LoadDetailsDialog::LoadDetailsDialog(const std::vector<FileDetails>& files, QWidget* parent)
    : QDialog(parent), list_(new QTreeWidget(this)), text_(detailsText(files)) {
    setObjectName(QStringLiteral("loadDetails"));
    setWindowTitle(QStringLiteral("Итог загрузки"));
    list_->setObjectName(QStringLiteral("loadDetailsList"));
    list_->setHeaderHidden(true);
    list_->setColumnCount(1);
    list_->setRootIsDecorated(true);
    list_->setUniformRowHeights(true);
    for (const FileDetails& file : files) {
        auto* top = new QTreeWidgetItem(list_, {fileLine(file)});
        // The item belongs to its parent item from construction on, so the pointer need not be
        // kept.
        for (const QString& entry : entriesOf(file))
            new QTreeWidgetItem(top, {entry});
        top->setExpanded(true);
    }
    // The column grows with its longest line, so that a long path is reached by scrolling sideways
    // and not cut short.
    list_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* copy =
        buttons->addButton(QStringLiteral("Копировать список"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("copyDetails"));
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Закрыть"));
    connect(copy, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(text_); });
    // The close button has the reject role, so it arrives as rejected and not as accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addWidget(buttons);
    setAccessibleName(windowTitle());
    setAccessibleDescription(
        QStringLiteral("Что загрузка нашла в каждом файле категории, строка за строкой"));
    list_->setAccessibleName(QStringLiteral("Файлы категорий"));
    list_->setAccessibleDescription(
        QStringLiteral("По файлам: число записей, кодировка и сомнительные строки"));
    copy->setAccessibleDescription(QStringLiteral("Скопировать весь список в буфер обмена"));
    // Has to come last: fittingSize measures the filled tree and reads the margins and spacing of
    // the layout, which must exist by then.
    resize(fittingSize(buttons->sizeHint().height()));
}

// The size at which the whole list shows without scrolling: its widest
// line and all its lines, up to nine tenths of the screen's available area
// (the list scrolls beyond that).
QSize LoadDetailsDialog::fittingSize(int buttonsHeight) const {
    // Counts rows as if every file were expanded, which is how the constructor leaves them: two
    // files with three entries each make 2 * (1 + 3) = 8 rows. Entries are measured with one
    // indentation more than their file.
    int lines = 0;
    int width = 0;
    for (int top = 0; top < list_->topLevelItemCount(); ++top) {
        const QTreeWidgetItem* file = list_->topLevelItem(top);
        lines += 1 + file->childCount();
        width = std::max(width, list_->fontMetrics().horizontalAdvance(file->text(0)));
        for (int child = 0; child < file->childCount(); ++child)
            width = std::max(width, list_->indentation() + list_->fontMetrics().horizontalAdvance(
                                                               file->child(child)->text(0)));
    }
    // sizeHintForRow gives -1 for an empty list, so the font's height serves as the lower bound
    // and keeps the row height positive.
    const int row = std::max(list_->sizeHintForRow(0), list_->fontMetrics().height() + 2);
    const QMargins margins = layout()->contentsMargins();
    const int frame = 2 * list_->frameWidth();
    const int scrollBar = list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The scroll bar's width is reserved even if none appears, so that a vertical one does not
    // cover the ends of the lines.
    const QSize wanted(width + list_->indentation() + frame + scrollBar + 16 + margins.left() +
                           margins.right(),
                       lines * row + frame + layout()->spacing() + buttonsHeight + margins.top() +
                           margins.bottom());
    const QFontMetrics metrics = fontMetrics();
    // The minimum of about 60 characters by 8 text lines is applied before the screen's limit, so
    // on a very small screen the limit wins. An available area of 1920 by 1040 allows at most 1728
    // by 936.
    QSize size = wanted.expandedTo(QSize(metrics.averageCharWidth() * 60, metrics.height() * 8));
    // The parent's screen is preferred, because the dialog has not been shown yet and its own
    // screen need not be the one the operator is looking at.
    if (const QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen()) {
        const QSize most = screen->availableGeometry().size() * 9 / 10;
        size = size.boundedTo(most);
    }
    return size;
}
