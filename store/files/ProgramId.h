#pragma once

#include <QString>

// The program's id, the reverse-domain name it goes by wherever it keeps
// something of its own: its desktop entry and icon (packaging/, whose
// APP_ID is this name), the user's state folder (StateFolder.h) and its
// settings.
inline constexpr char programId[] = "ru.applianceshop.Records";

inline QString programIdText() { return QString::fromLatin1(programId); }
