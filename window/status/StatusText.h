#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QLabel;

// The window's outcome labels are small boxes in free space beside the
// grids. Each message comes in a few wordings, longest first; a label takes
// the longest that fits whole, word-wrapped, and cuts the shortest with «…»
// only when none does.

// The first of `wordings` that `fits`; else the last one, cut after a word
// and ended with «…», as long as `fits` allows.
QString fittingText(const QStringList& wordings, const std::function<bool(const QString&)>& fits);

// An undo or redo command's caption: «Отменить: удаление 3 записей из
// «На ремонт»», or the verb alone when there is no step to take.
QString stepActionText(const QString& verb, const QString& step);

// Whether the label shows all of its text: the height its word-wrapped text
// needs at its width is within its height, and no word is wider than it.
bool showsWhole(const QLabel& label);

// Calls `clicked` whenever the left button is released over the label.
void onClick(QLabel* label, std::function<void()> clicked);
