/*
 * Generates shop records and writes them as category files, with values drawn from a seeded
 * generator. writeSampleFiles asks sampleCategoryFile for each file's bytes; that turns the
 * category number into a record type, draws one record a line with sampleRecord and hands it to
 * appendFormattedLine. Model names come from a catalogue that modelOf builds once and all
 * categories share. Values depend on the order of the draws, so adding, removing or moving a draw
 * changes what is drawn after it.
 */
#include "SampleFiles.h"

#include "CategoryFiles.h"
#include "CategoryLine.h"
#include "TextBridge.h"

#include <QDir>
#include <QFile>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// splitmix64: tiny, fast, and the same on every platform, unlike the
// standard library's distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        // The arithmetic must stay unsigned: it wraps modulo 2^64, where a signed type would
        // overflow.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // Uniform in [low, high].
    int32_t between(int32_t low, int32_t high) {
        // high must not be below low: at one less, the divisor is zero. For between(100, 999) the
        // span is 900, the remainder 0 to 899 and the result 100 to 999.
        return low + int32_t(next() % std::uint64_t(high - low + 1));
    }
    // Each place is equally likely, so repeating an entry weights it: "белый" fills 7 of the 24
    // places in colours and comes up in about 29 draws of 100.
    template <class T, std::size_t N> const T& pick(const std::array<T, N>& items) {
        return items[next() % N];
    }

private:
    std::uint64_t state_;
};

// A few colours are far more common than the rest, as in a real shop.
const std::array<const char*, 24> colours = {
    "белый",   "белый",  "белый",   "белый",          "белый",    "чёрный",
    "чёрный",  "чёрный", "чёрный",  "серебристый",    "серый",    "серый",
    "бежевый", "графит", "красный", "синий",          "белый",    "чёрный",
    "белый",   "серый",  "синий",   "слоновая кость", "бордовый", "нержавеющая сталь",
};

struct Kind {
    const char* name;
    std::array<const char*, 4> brands;
    int32_t minCost;
    int32_t maxCost;
};

// A kind's position selects its list in modelOf's catalogue, and one generator fills the lists in
// this order, so inserting or moving a kind changes the names of those after it.
const std::array<Kind, 12> kinds = {{
    {"Холодильник", {"Атлант", "Бирюса", "Samsung", "LG"}, 18990, 159990},
    {"Стиральная машина", {"Indesit", "Bosch", "Атлант", "Haier"}, 21990, 89990},
    {"Телевизор", {"Samsung", "LG", "Витязь", "Горизонт"}, 12990, 249990},
    {"Пылесос", {"Dyson", "Philips", "Polaris", "Vitek"}, 3990, 59990},
    {"Микроволновая печь", {"Samsung", "LG", "Midea", "BBK"}, 5490, 24990},
    {"Чайник", {"Tefal", "Redmond", "Polaris", "Scarlett"}, 990, 7990},
    {"Плита", {"Гефест", "Дарина", "Hansa", "Gorenje"}, 14990, 74990},
    {"Утюг", {"Philips", "Tefal", "Braun", "Rowenta"}, 1490, 12990},
    {"Мультиварка", {"Redmond", "Polaris", "Moulinex", "Tefal"}, 2990, 17990},
    {"Посудомоечная машина", {"Bosch", "Electrolux", "Weissgauff", "Midea"}, 24990, 79990},
    {"Кондиционер", {"Ballu", "Haier", "Daikin", "Royal Clima"}, 19990, 119990},
    {"Блендер", {"Braun", "Philips", "Kitfort", "Bosch"}, 1990, 14990},
}};

const std::array<const char*, 6> discounts = {"Чёрная пятница",      "Скидка пенсионерам",
                                              "Весенняя распродажа", "Уценка витрины",
                                              "Скидка 10%",          "Новогодняя акция"};
const std::array<const char*, 6> gifts = {
    "Набор посуды", "Удлинитель",      "Сертификат на 1000 ₽",
    "Кабель HDMI",  "Фильтр для воды", "Мешки для пылесоса"};
const std::array<const char*, 8> defects = {
    "Не включается", "Трещина корпуса", "Перегорел двигатель",    "Не греет",
    "Течь",          "Сломан дисплей",  "Повреждён при доставке", "Шумит"};
const std::array<const char*, 3> difficulties = {"Простой", "Средний", "Сложный"};

// A model code such as "ХМ 4208-000" or "WW80T4040", short as most are.
std::string modelCode(Random& random) {
    static const std::array<const char*, 10> prefixes = {"ХМ", "RB", "WW", "GA", "KG",
                                                         "UE", "F2", "МХ", "SC", "VK"};
    std::string code = random.pick(prefixes);
    if (random.next() % 2)
        code += ' ';
    code += std::to_string(random.between(100, 999));
    // One code in five gets a suffix, which costs an extra draw: a code takes four draws or five.
    if (random.next() % 5 == 0) {
        code += '-';
        code += std::to_string(random.between(10, 99));
    }
    return code;
}

// A shop sells the same models again and again: each kind of appliance has
// a catalogue of a few hundred, and every record names one of them.
const std::string& modelOf(const Kind& kind, Random& random) {
    constexpr std::size_t modelsPerKind = 400;
    // Built on the first call from a generator of its own, so the caller's sequence is the same
    // whether or not the catalogue exists yet.
    static const std::vector<std::vector<std::string>> catalogue = [] {
        std::vector<std::vector<std::string>> all;
        Random models(0xCA7A1061u);
        for (const Kind& k : kinds) {
            std::vector<std::string>& names = all.emplace_back();
            for (std::size_t i = 0; i < modelsPerKind; ++i)
                names.push_back(std::string(k.name) + " " + modelCode(models));
        }
        return all;
    }();
    // The index is the distance from the start of kinds, so kind must refer to an element of that
    // array; a copy would give a meaningless index.
    return catalogue[std::size_t(&kind - kinds.data())][random.next() % modelsPerKind];
}

// The type tests are settled at compile time, so each Leaf is only asked for fields it has:
// is_base_of_v covers fields shared through a base, is_same_v those of one type.
template <class Leaf> Leaf sampleRecord(Random& random) {
    const Kind& kind = random.pick(kinds);
    Leaf record;
    // For 18990 to 159990 the draw is 1899 to 15999, which gives costs from 18980 to 159980 in
    // steps of ten.
    record.cost = random.between(kind.minCost / 10, kind.maxCost / 10) * 10 - 10;
    record.quantity = random.between(0, 120);
    record.color = random.pick(colours);
    record.name = modelOf(kind, random);
    record.mark = random.pick(kind.brands);
    if constexpr (std::is_base_of_v<Usual, Leaf>) {
        record.sellerID = random.between(1000, 1999);
        // Integer division drops the remainder: a cost of 18980 gives 189.
        record.rewardforseller = record.cost / 100;
    }
    if constexpr (std::is_same_v<Leaf, Delivery>) {
        record.deliverycost = random.between(0, 15) * 100;
        record.deliverytime = random.between(1, 14);
    }
    if constexpr (std::is_same_v<Leaf, NotDelivery>)
        record.receptionpointnumber = random.between(1, 60);
    if constexpr (std::is_base_of_v<Sale, Leaf>) {
        record.salereceptionpointnumber = random.between(1, 60);
        record.salequant = random.between(1, 3);
        record.salesellerID = random.between(1000, 1999);
    }
    if constexpr (std::is_same_v<Leaf, Discount>) {
        // A divisor of 5 to 20 makes this a fifth to a twentieth of the cost: 3796 down to 949 for
        // 18980.
        record.discountcost = record.cost / random.between(5, 20);
        record.discountname = random.pick(discounts);
    }
    if constexpr (std::is_same_v<Leaf, Gift>) {
        record.costgift = random.between(3, 50) * 100;
        record.namegift = random.pick(gifts);
    }
    if constexpr (std::is_base_of_v<Broken, Leaf>) {
        record.defectlevel = random.between(1, 5);
        record.defectcause = random.pick(defects);
    }
    if constexpr (std::is_same_v<Leaf, Util>) {
        record.utilcost = random.between(2, 30) * 100;
        record.weight = random.between(2, 90);
    }
    if constexpr (std::is_same_v<Leaf, Repair>) {
        record.repairtime = random.between(1, 30);
        record.repairdifficult = random.pick(difficulties);
    }
    return record;
}

} // namespace

QByteArray sampleCategoryFile(int category, std::size_t lines) {
    // The texts are UTF-8 literals, written as they are whatever the narrow
    // code page (a benchmark may run under Windows-1251): appendFormattedLine
    // copies round-trip UTF-8 unchanged when told the narrow text is UTF-8.
    const bool utf8 = true;
    return visitCategory(category, [&]<class Leaf>(std::type_identity<Leaf>) {
        // Each category has its own seed, so its records don't depend on which other files are
        // made, and a shorter file's records are the first ones of a longer file.
        Random random(0x5EED0000u + std::uint64_t(category));
        QByteArray bytes;
        // 90 bytes a line is only an estimate to save reallocations; the array still grows past
        // it.
        bytes.reserve(qsizetype(lines) * 90);
        for (std::size_t i = 0; i < lines; ++i)
            appendFormattedLine(bytes, sampleRecord<Leaf>(random), utf8);
        return bytes;
    });
}

void writeSampleFiles(const QString& directory, std::size_t lines, bool deliveryOnly) {
    QDir().mkpath(directory);
    const CategoryFileNames names = defaultCategoryFileNames();
    for (int k = 0; k < CategoryCount; ++k) {
        QFile file(QDir(directory).filePath(names[k]));
        // With deliveryOnly the other files are still opened and truncated, so lines from an
        // earlier run don't survive.
        const QByteArray bytes =
            deliveryOnly && k != 0 ? QByteArray() : sampleCategoryFile(k, lines);
        // A short write counts as a failure, and flush brings out errors in buffered data while
        // they can still be reported, before the destructor closes the file. Files finished before
        // a throw stay on disk.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != bytes.size() || !file.flush())
            throw std::runtime_error("cannot write " + file.fileName().toStdString() + ": " +
                                     file.errorString().toStdString());
    }
}
