#pragma once

#include "Categories.h"

#include <QString>
#include <QStringList>
#include <vector>

// What the window needs to know of a category by its index 0 to 5, without
// naming its record type. Every function throws std::out_of_range for an
// index outside 0 to 5.

// The caption of the category's buttons on both tabs, e.g. "С доставкой".
QString categoryCaption(int index);

// The category file's name, relative to the working directory.
QString categoryFileName(int index);

// The column layout: one caption per position, in order.
QStringList columnCaptions(int index);

// The value kind of each position of the layout.
std::vector<FieldKind> columnKinds(int index);

template <class Leaf> QStringList columnCaptions() {
    QStringList captions;
    for (const auto& field : CategoryTraits<Leaf>::fields)
        captions.append(QString::fromUtf8(field.caption));
    return captions;
}
