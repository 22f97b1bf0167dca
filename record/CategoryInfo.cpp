/*
 * Answers questions about a category known only by its run-time index: visitCategory turns the
 * index into a leaf type, and the lambda reads that type's CategoryTraits.
 */
#include "CategoryInfo.h"

QString categoryCaption(int index) {
    return visitCategory(index, []<class Leaf>(std::type_identity<Leaf>) {
        return QString::fromUtf8(CategoryTraits<Leaf>::caption);
    });
}

QString categoryFileName(int index) {
    return visitCategory(index, []<class Leaf>(std::type_identity<Leaf>) {
        return QString::fromUtf8(CategoryTraits<Leaf>::fileName);
    });
}

QStringList columnCaptions(int index) {
    // Naming the leaf explicitly picks the header's template overload; it does not call this
    // function again.
    return visitCategory(
        index, []<class Leaf>(std::type_identity<Leaf>) { return columnCaptions<Leaf>(); });
}

std::vector<FieldKind> columnKinds(int index) {
    return visitCategory(index, []<class Leaf>(std::type_identity<Leaf>) {
        std::vector<FieldKind> kinds;
        kinds.reserve(std::size(CategoryTraits<Leaf>::fields));
        for (const auto& field : CategoryTraits<Leaf>::fields)
            kinds.push_back(field.kind());
        return kinds;
    });
}
