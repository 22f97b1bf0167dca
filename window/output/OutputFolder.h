#pragma once

#include <QString>

// The settings key of the folder the last file of an output went to (an
// export, a print to a file, a chart), where the next file dialog of an
// output opens.
inline const QString outputFolderKey = QStringLiteral("output/folder");
