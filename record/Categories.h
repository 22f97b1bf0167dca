#pragma once

#include "Records.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

// One table per category lists its fields by position: the caption its
// column carries, and the record member it binds. The file line, the table
// row, the column layout and the entry grid's cells all follow this order.

// The leaf types in category-index order: the one list of the categories.
// Everything that goes over all of them (the store's queues, a load's
// records, the visit by index) is derived from it.
using CategoryLeaves = std::tuple<Delivery, NotDelivery, Discount, Gift, Util, Repair>;
inline constexpr int CategoryCount = int(std::tuple_size_v<CategoryLeaves>);

enum class FieldKind { Integer, Text };

template <class Leaf> struct Field {
    const char* caption; // UTF-8
    // The field's column in the category's database table: the member's
    // name in lower case. Tables and statements take their names from here
    // alone, never from input.
    const char* column;
    int32_t Leaf::*integer = nullptr;
    std::string Leaf::*text = nullptr;

    constexpr FieldKind kind() const { return integer ? FieldKind::Integer : FieldKind::Text; }
};

template <class Leaf, class Owner>
constexpr Field<Leaf> integerField(const char* caption, const char* column,
                                   int32_t Owner::*member) {
    return {caption, column, member, nullptr};
}

template <class Leaf, class Owner>
constexpr Field<Leaf> textField(const char* caption, const char* column,
                                std::string Owner::*member) {
    return {caption, column, nullptr, member};
}

// The five positions that open every category's layout, then the category's own.
template <class Leaf, std::size_t N>
constexpr std::array<Field<Leaf>, N + 5> withDevicleFields(const std::array<Field<Leaf>, N>& own) {
    std::array<Field<Leaf>, N + 5> all{{
        integerField<Leaf>("Цена", "cost", &Devicle::cost),
        integerField<Leaf>("Количество на складе", "quantity", &Devicle::quantity),
        textField<Leaf>("Цвет", "color", &Devicle::color),
        textField<Leaf>("Название", "name", &Devicle::name),
        textField<Leaf>("Марка", "mark", &Devicle::mark),
    }};
    for (std::size_t i = 0; i < N; ++i)
        all[i + 5] = own[i];
    return all;
}

template <class Leaf> struct CategoryTraits;

template <> struct CategoryTraits<Delivery> {
    static constexpr int index = 0;
    static constexpr const char* caption = "С доставкой"; // its buttons, UTF-8
    static constexpr const char* fileName = "Delivery.txt";
    static constexpr bool separatorAfterLast = true;
    static constexpr auto fields = withDevicleFields<Delivery, 4>({{
        integerField<Delivery>("ID продавца", "sellerid", &Usual::sellerID),
        integerField<Delivery>("Награда продавцу", "rewardforseller", &Usual::rewardforseller),
        integerField<Delivery>("Стоимость доставки", "deliverycost", &Delivery::deliverycost),
        integerField<Delivery>("Время доставки", "deliverytime", &Delivery::deliverytime),
    }});
};

template <> struct CategoryTraits<NotDelivery> {
    static constexpr int index = 1;
    static constexpr const char* caption = "Без доставки"; // its buttons, UTF-8
    static constexpr const char* fileName = "NotDelivery.txt";
    static constexpr bool separatorAfterLast = true;
    static constexpr auto fields = withDevicleFields<NotDelivery, 3>({{
        integerField<NotDelivery>("ID продавца", "sellerid", &Usual::sellerID),
        integerField<NotDelivery>("Награда продавцу", "rewardforseller", &Usual::rewardforseller),
        integerField<NotDelivery>("Номер пункта приёма", "receptionpointnumber",
                                  &NotDelivery::receptionpointnumber),
    }});
};

template <> struct CategoryTraits<Discount> {
    static constexpr int index = 2;
    static constexpr const char* caption = "Со скидкой"; // its buttons, UTF-8
    static constexpr const char* fileName = "Discount.txt";
    static constexpr bool separatorAfterLast = true;
    static constexpr auto fields = withDevicleFields<Discount, 5>({{
        integerField<Discount>("Номер акционного пункта приёма", "salereceptionpointnumber",
                               &Sale::salereceptionpointnumber),
        integerField<Discount>("Доступно для покупки одной персоне", "salequant", &Sale::salequant),
        integerField<Discount>("ID продавца", "salesellerid", &Sale::salesellerID),
        integerField<Discount>("Стоимость скидки", "discountcost", &Discount::discountcost),
        textField<Discount>("Название скидки", "discountname", &Discount::discountname),
    }});
};

template <> struct CategoryTraits<Gift> {
    static constexpr int index = 3;
    static constexpr const char* caption = "С подарком"; // its buttons, UTF-8
    static constexpr const char* fileName = "Gift.txt";
    static constexpr bool separatorAfterLast = true;
    static constexpr auto fields = withDevicleFields<Gift, 5>({{
        integerField<Gift>("Номер акционного пункта приёма", "salereceptionpointnumber",
                           &Sale::salereceptionpointnumber),
        integerField<Gift>("Доступно для покупки одной персоне", "salequant", &Sale::salequant),
        integerField<Gift>("ID продавца", "salesellerid", &Sale::salesellerID),
        integerField<Gift>("Стоимость подарка", "costgift", &Gift::costgift),
        textField<Gift>("Название подарка", "namegift", &Gift::namegift),
    }});
};

// Util and Repair lines carry no separator after their last field.
template <> struct CategoryTraits<Util> {
    static constexpr int index = 4;
    static constexpr const char* caption = "На утилизацию"; // its buttons, UTF-8
    static constexpr const char* fileName = "Util.txt";
    static constexpr bool separatorAfterLast = false;
    static constexpr auto fields = withDevicleFields<Util, 4>({{
        integerField<Util>("Уровень повреждений", "defectlevel", &Broken::defectlevel),
        textField<Util>("Причина повреждения", "defectcause", &Broken::defectcause),
        integerField<Util>("Стоимость утилизации", "utilcost", &Util::utilcost),
        integerField<Util>("Вес", "weight", &Util::weight),
    }});
};

template <> struct CategoryTraits<Repair> {
    static constexpr int index = 5;
    static constexpr const char* caption = "На ремонт"; // its buttons, UTF-8
    static constexpr const char* fileName = "Repair.txt";
    static constexpr bool separatorAfterLast = false;
    static constexpr auto fields = withDevicleFields<Repair, 4>({{
        integerField<Repair>("Уровень повреждений", "defectlevel", &Broken::defectlevel),
        textField<Repair>("Причина повреждения", "defectcause", &Broken::defectcause),
        integerField<Repair>("Время ремонта", "repairtime", &Repair::repairtime),
        textField<Repair>("Сложность ремонта", "repairdifficult", &Repair::repairdifficult),
    }});
};

template <class Leaf> inline constexpr int fieldCount = int(CategoryTraits<Leaf>::fields.size());

// Whether two records of a category hold the same value in every field.
template <class Leaf> bool sameFields(const Leaf& a, const Leaf& b) {
    for (const auto& field : CategoryTraits<Leaf>::fields) {
        if (field.kind() == FieldKind::Integer ? a.*field.integer != b.*field.integer
                                               : a.*field.text != b.*field.text)
            return false;
    }
    return true;
}

// Each category's index is its place in CategoryLeaves, and the traits say
// the same: a category added, removed or moved in one but not the other
// fails to compile.
template <std::size_t... I> constexpr bool indicesMatchPlaces(std::index_sequence<I...>) {
    return ((CategoryTraits<std::tuple_element_t<I, CategoryLeaves>>::index == int(I)) && ...);
}
static_assert(std::tuple_size_v<CategoryLeaves> == CategoryCount);
static_assert(indicesMatchPlaces(std::make_index_sequence<CategoryCount>{}),
              "CategoryTraits<Leaf>::index must be the leaf's place in CategoryLeaves");

template <int Index> using LeafOf = std::tuple_element_t<Index, CategoryLeaves>;
template <class Leaf> inline constexpr int categoryIndex = CategoryTraits<Leaf>::index;

// One T<Leaf> per category, in category-index order.
template <template <class> class T, class Leaves = CategoryLeaves> struct PerCategoryOf;
template <template <class> class T, class... Leaf> struct PerCategoryOf<T, std::tuple<Leaf...>> {
    using type = std::tuple<T<Leaf>...>;
};
template <template <class> class T> using PerCategory = typename PerCategoryOf<T>::type;

// Calls f(std::type_identity<Leaf>{}) for each leaf in category order.
template <class F> void forEachCategory(F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f(std::type_identity<std::tuple_element_t<I, CategoryLeaves>>{}), ...);
    }
    (std::make_index_sequence<CategoryCount>{});
}

// Calls f(std::type_identity<Leaf>{}) with the leaf of category `index`;
// returns f's result. An index outside 0 to 5 throws std::out_of_range.
template <class F> decltype(auto) visitCategory(int index, F&& f) {
    switch (index) {
    case 0:
        return f(std::type_identity<LeafOf<0>>{});
    case 1:
        return f(std::type_identity<LeafOf<1>>{});
    case 2:
        return f(std::type_identity<LeafOf<2>>{});
    case 3:
        return f(std::type_identity<LeafOf<3>>{});
    case 4:
        return f(std::type_identity<LeafOf<4>>{});
    case 5:
        return f(std::type_identity<LeafOf<5>>{});
    }
    throw std::out_of_range("category index out of range: " + std::to_string(index));
}
static_assert(CategoryCount == 6, "visitCategory has one case per category");
