/*
 * Turns the outcome of a load into a per-file report and shows it in a dialog. loadDetails()
 * reduces each file's summary to a heading's data, notes and doubtful lines with a reason for
 * each. The same two helpers then word that data for the tree and for the plain text, so what the
 * operator copies matches what the list shows. The dialog builds both once, in its constructor,
 * and does not follow later changes to the details.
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
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The three-argument arg() fills all places in one pass, so a path that itself contains "%2" stays
// as it is.
QString fileLine(const FileDetails& file) {
    return QStringLiteral("%1 — записей: %2, кодировка %3")
        .arg(file.file, countText(file.records), file.encoding);
}

// One entry per note and per doubtful line, in that order.
QStringList entriesOf(const FileDetails& file) {
    QStringList entries = file.notes;
    // The number goes in first and the problem text last, so a percent sign in the text is never
    // taken for a place to fill.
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
        // A relative name is resolved against the working directory at the time of this call, so
        // call it before the directory changes.
        file.file = QDir::toNativeSeparators(QFileInfo(loaded.fileName).absoluteFilePath());
        file.records = loaded.records;
        file.encoding = encodingName(loaded.encoding);
        // For a file read wholly as Windows-1251 the heading already says so; the note is for such
        // lines within a file of another encoding.
        if (loaded.windows1251Lines > 0 && loaded.encoding != FileEncoding::Windows1251) {
            file.notes << QStringLiteral("строк в кодировке Windows-1251: %1")
                              .arg(countText(loaded.windows1251Lines));
        }
        if (loaded.invalidBytes)
            file.notes << QStringLiteral("недопустимые байты заменены знаком «�»");
        // The load says what was wrong with each line it lists; where it
        // does not (a text parsed in one go), the file's kinds of fault.
        QString problem;
        // With 2 short lines and 0 unparsed the fault is certain; with 2 and 3 it could be either,
        // so the wording names both.
        if (loaded.shortLines > 0 && loaded.unparsedLines == 0)
            problem = QStringLiteral("меньше полей, чем в категории; недостающие — по умолчанию");
        else if (loaded.unparsedLines > 0 && loaded.shortLines == 0)
            problem = QStringLiteral("нечисловое значение в числовом столбце прочитано как 0");
        else
            problem = QStringLiteral("меньше полей, чем в категории, или нечисловое значение "
                                     "(прочитано как 0)");
        // The reasons may be fewer than the lines, or empty for some; those lines get the general
        // wording.
        for (std::size_t i = 0; i < loaded.problemLines.size(); ++i) {
            const bool known =
                i < loaded.problemReasons.size() && !loaded.problemReasons[i].isEmpty();
            file.lines.push_back(
                {loaded.problemLines[i], known ? loaded.problemReasons[i] : problem});
        }
        // The comparison keeps the subtraction from going below zero: 120 doubtful lines with 100
        // listed leave 20.
        if (loaded.doubtfulLines > loaded.problemLines.size())
            file.unlistedLines = loaded.doubtfulLines - loaded.problemLines.size();
        files.push_back(std::move(file));
    }
    return files;
}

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
        for (const QString& entry : entriesOf(file))
            new QTreeWidgetItem(top, {entry});
        top->setExpanded(true);
    }
    list_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* copy =
        buttons->addButton(QStringLiteral("Копировать список"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("copyDetails"));
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Закрыть"));
    connect(copy, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(text_); });
    // Close has the reject role and ends the dialog here; the copy button's action role leaves it
    // open.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addWidget(buttons);
    const QFontMetrics metrics = fontMetrics();
    resize(std::max(metrics.averageCharWidth() * 80, list_->header()->sectionSize(0) + 40),
           metrics.height() * 24);
}
