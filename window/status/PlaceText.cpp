/*
 * Words the records' place in one line: a database with its server and user, an empty server
 * meaning this computer, or a folder.
 */
#include "PlaceText.h"

#include "RecordStorage.h"

#include <QDir>

QString placeText(const StoragePlace& place) {
    if (place.database) {
        return QStringLiteral("База: %1 на %2 (пользователь %3)")
            .arg(place.name,
                 place.server.isEmpty() ? QStringLiteral("этом компьютере") : place.server,
                 place.user);
    }
    return QStringLiteral("Папка: %1").arg(QDir::toNativeSeparators(place.folder));
}
