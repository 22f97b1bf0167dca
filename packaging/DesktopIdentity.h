#pragma once

// Gives the running application the icon and the desktop entry it is installed
// with, so that its window shows the shop's icon and the desktop groups the
// window under the menu entry that started it. Call once, after the
// QApplication exists and before the first window is shown.
void applyDesktopIdentity();
