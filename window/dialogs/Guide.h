#pragma once

#include <QString>
#include <QStringList>

// The operator's guide that the package installs (user-guide.ru.html under
// share/doc/appliance-records), which F1 opens in the desktop's browser.

// Where to look, in order: beside the program's own installation (so that
// an unpacked package finds its own guide), then the system's.
QStringList guideLocations();

// The first of `locations` that is a file; empty when none is.
QString findGuide(const QStringList& locations);

// Opens the guide with the desktop's program for HTML. Throws
// std::runtime_error, in Russian, naming the places looked at when there is
// none, or when the desktop cannot open it.
void openGuide(const QStringList& locations);
