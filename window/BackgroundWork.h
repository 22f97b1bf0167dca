#pragma once

#include "WorkControl.h"

#include <QString>
#include <chrono>
#include <functional>

class QWidget;

// How the window runs a load or save that may take long: the work on a
// worker thread, the window's thread meanwhile handling events. The window
// is busy until the work ends: its input is dropped, never deferred. A
// short work shows nothing at all; a long one shows a progress dialog.

struct ProgressTexts {
    QString title; // the dialog's caption
    QString label; // what is being done, above the bar
};

// Runs work(control) on a worker thread and returns once it has ended,
// rethrowing on the calling thread whatever it threw (std::system_error at
// once when no thread can be started). Until it ends, the calling thread
// keeps handling events, and every click, key and shortcut that reaches
// `parent`'s window is dropped. Once the work has run for `delay`, or at
// once when it reports a waiting text through control.status, a progress
// dialog over `parent` shows the share done and that text, with a button
// «Отмена» that asks the work to stop through control.stop. Returns whether
// the stop was asked (by the operator, or because the application is
// quitting), which the work may have noticed (and thrown WorkCancelled) or not.
bool runWithProgress(QWidget* parent, const ProgressTexts& texts, std::chrono::milliseconds delay,
                     const std::function<void(const WorkControl&)>& work);
