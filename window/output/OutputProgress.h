#pragma once

#include <QString>
#include <chrono>
#include <functional>

class QWidget;
struct WorkControl;

// Runs a long output (a copy, an export) on a worker thread and returns once
// it has ended, rethrowing what it threw. Meanwhile the calling thread keeps
// handling events, but every click, key and shortcut that reaches
// `parent`'s window is dropped: the records the work reads must hold still.
// Past `delay` a progress dialog shows the share done, with «Отмена», which
// asks the work to stop through control.stop.
void runOutputWithProgress(QWidget* parent, const QString& title, const QString& label,
                           const std::function<void(const WorkControl&)>& work,
                           std::chrono::milliseconds delay = std::chrono::milliseconds(500));
