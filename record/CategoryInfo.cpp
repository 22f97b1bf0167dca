#include "CategoryInfo.h"

#include <array>

namespace {

constexpr std::array<const char*, CategoryCount> buttonCaptions = {
    "С доставкой", "Без доставки", "Со скидкой", "С подарком", "На утилизацию", "На ремонт",
};

void checkIndex(int index) {
    if (index < 0 || index >= CategoryCount)
        throw std::out_of_range("category index out of range: " + std::to_string(index));
}

} // namespace

QString categoryCaption(int index) {
    checkIndex(index);
    return QString::fromUtf8(buttonCaptions[static_cast<std::size_t>(index)]);
}

QString categoryFileName(int index) {
    return visitCategory(index, []<class Leaf>(std::type_identity<Leaf>) {
        return QString::fromUtf8(CategoryTraits<Leaf>::fileName);
    });
}

QStringList columnCaptions(int index) {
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
