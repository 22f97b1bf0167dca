#pragma once

#include "FolderPresence.h"
#include "WorkControl.h"

#include <QString>

// What the operator reads while a command waits and when another window has
// the folder open: the layers below report who and what as data, the
// window words it here.
namespace messages {

// The text a command's progress dialog shows while it waits: for a file's
// lock, that another window or program holds it, naming as a guess the user
// and computer the folder's open-folder file shows, and that «Отмена» ends
// the wait.
QString waitingText(const WorkWait& wait);

// The notice a second window shows at start: who has the folder open, since
// when, and that both windows may go on.
QString otherWindowText(const OtherWindow& other);

} // namespace messages
