#pragma once

#include "LoadDetails.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <vector>

class QLabel;
class QWidget;

// The outcome of the last command, on the outcome label of each tab at
// once. Each label takes the longest of the wordings that it shows whole
// (StatusText.h); its tooltip has the full text. A load's outcome ends with
// «подробнее…», looking like a link: a click on the label then opens what
// the load found, file by file (LoadDetails.h).
class StatusLine : public QObject {
    Q_OBJECT
public:
    StatusLine(QList<QLabel*> labels, QWidget* window);

    void show(const QString& shortText, const QString& fullText);
    // With `details`, a click opens the details of the last load.
    void show(const QStringList& wordings, const QString& fullText, bool details = false);
    void keepLoadDetails(std::vector<FileDetails> details) { loadDetails_ = std::move(details); }

    // The last words of a load's outcome, which a click on the label opens.
    static QString detailsPointer();

private:
    void openDetails();

    QList<QLabel*> labels_;
    QWidget* window_;
    std::vector<FileDetails> loadDetails_;
    bool offersDetails_ = false;
};
