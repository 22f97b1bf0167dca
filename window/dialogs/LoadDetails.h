#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <vector>

struct LoadSummary;
class QTreeWidget;

// What a load found in each category file, as the details dialog lists it:
// how many records were read, in which encoding, and each doubtful line by
// its number with what was wrong.
struct FileDetails {
    QString file;
    std::size_t records = 0;
    QString encoding;
    QStringList notes; // about the whole file (lines read as Windows-1251, replaced bytes)
    struct Line {
        std::size_t number = 0; // from 1
        QString problem;
    };
    std::vector<Line> lines;
    std::size_t unlistedLines = 0; // doubtful lines the load counted but did not list
};

std::vector<FileDetails> loadDetails(const LoadSummary& summary);

// The list as plain text, one line each, as the copy button puts it on
// the clipboard.
QString detailsText(const std::vector<FileDetails>& files);

// The small dialog that the load's outcome opens with a click: the list,
// and buttons to copy it and to close.
class LoadDetailsDialog : public QDialog {
    Q_OBJECT
public:
    LoadDetailsDialog(const std::vector<FileDetails>& files, QWidget* parent);

    QTreeWidget* list() const { return list_; }
    QString text() const { return text_; }

private:
    QSize fittingSize(int buttonsHeight) const;

    QTreeWidget* list_;
    QString text_;
};
