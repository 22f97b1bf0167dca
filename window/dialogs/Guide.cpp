/*
 * Finds the installed guide among an ordered list of places and hands it to the desktop to open.
 * The search takes the list as a parameter, so callers may pass places other than those of
 * guideLocations.
 */
#include "Guide.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <stdexcept>

namespace {

const QString guideInDocs = QStringLiteral("share/doc/appliance-records/user-guide.ru.html");

} // namespace

QStringList guideLocations() {
    // The program is in <prefix>/bin.
    const QString prefix = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(u".."_qs);
    // A program in /opt/app/bin looks under /opt/app/share first, then under /usr/share. For one
    // in /usr/bin both paths come out the same once cleaned, and removeDuplicates leaves one, so
    // that the error does not name it twice.
    QStringList locations{QDir::cleanPath(prefix + u'/' + guideInDocs),
                          QStringLiteral("/usr/") + guideInDocs};
    locations.removeDuplicates();
    return locations;
}

QString findGuide(const QStringList& locations) {
    for (const QString& location : locations) {
        if (QFileInfo(location).isFile())
            return QFileInfo(location).absoluteFilePath();
    }
    return {};
}

void openGuide(const QStringList& locations) {
    const QString guide = findGuide(locations);
    if (guide.isEmpty()) {
        QStringList shown;
        for (const QString& location : locations)
            shown << u'«' + QDir::toNativeSeparators(location) + u'»';
        throw std::runtime_error(
            QStringLiteral("Руководство оператора не найдено: его нет ни в одном из мест %1. "
                           "Установите пакет программы полностью.")
                .arg(shown.join(QStringLiteral(", ")))
                .toStdString());
    }
    // A true result means only that the desktop accepted the request, not that the page was shown.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(guide))) {
        throw std::runtime_error(
            QStringLiteral("Не удалось открыть руководство «%1»: на компьютере не настроена "
                           "программа для просмотра страниц HTML.")
                .arg(QDir::toNativeSeparators(guide))
                .toStdString());
    }
}
