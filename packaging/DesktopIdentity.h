#pragma once

// Gives the running application the icon and the desktop entry it is installed
// with, so that its window shows the shop's icon and the desktop groups the
// window under the menu entry that started it, and the name its settings go
// by (the program's id, ProgramId.h), carrying over once the settings that
// earlier versions kept under the executable's name. Call once, after the
// QApplication exists and before the first window is shown.
void applyDesktopIdentity();
