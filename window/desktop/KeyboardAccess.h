#pragma once

#include <QList>

class QPushButton;
class QTabWidget;
class QWidget;

// The window without a mouse, and for a screen reader:
// - Alt+1 … Alt+6 press the category buttons of the tab in front, top to
//   bottom; Ctrl+Tab and Ctrl+Shift+Tab bring the next and the previous tab
//   to the front from anywhere in the window, a grid or its cell editor too;
// - every command's tooltip ends with its shortcut, and every button, grid,
//   field, label and page of the window carries an accessible name and a
//   description (Qt Accessibility, which Orca reads through AT-SPI).
// Call once the window's controls and actions are all made.
void installKeyboardAccess(QWidget& window, QTabWidget* tabs,
                           const QList<QList<QPushButton*>>& categoryButtonsByTab);
