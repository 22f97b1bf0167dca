#pragma once

#include "WorkControl.h"

#include <QString>
#include <chrono>
#include <functional>

class QWidget;

// How the window runs a load or save that may take long: the work on a
// worker thread, the window's thread meanwhile painting the window. A short
// work shows nothing at all; a long one shows a progress dialog that also
// blocks every other command.

struct ProgressTexts {
    QString title; // the dialog's caption
    QString label; // what is being done, above the bar
};

// Runs work(control) on a worker thread and returns once it has ended,
// rethrowing on the calling thread whatever it threw. Until it ends, the
// calling thread keeps handling events but holds back the operator's
// input; once the work has run for `delay`, a modal progress dialog over
// `parent` shows the share done, with a button «Отмена» that asks the work
// to stop through control.stop. Returns whether the operator asked to stop,
// which the work may have noticed (and thrown WorkCancelled) or not.
bool runWithProgress(QWidget* parent, const ProgressTexts& texts, std::chrono::milliseconds delay,
                     const std::function<void(const WorkControl&)>& work);
