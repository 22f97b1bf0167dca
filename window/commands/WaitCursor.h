#pragma once

#include <QApplication>

// The pointer shows that the window is busy while a command works on the
// window's thread (a sort, a filter, a refresh before a save).
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};
