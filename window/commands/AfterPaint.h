#pragma once

#include <functional>

class QObject;

// Runs `call` on the window's thread once the window has painted what was
// marked for painting before this was called: Qt posts a window's update
// request at low priority, and the call is posted behind it at the same
// priority. A window that has nothing to paint runs it at the next turn of
// the event loop. Dropped, not run, when `context` goes first.
void runAfterPaint(QObject* context, std::function<void()> call);
