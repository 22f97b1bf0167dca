/*
 * Static assertions fix the inheritance tree while this test compiles, and the tests then check
 * what its six leaves hold after default construction, positional construction, copying and
 * loading from a line of text. Whole records are compared through rowTexts, so those checks cover
 * the order of the fields as well as their values. The last test relies on nothing in the same
 * process having installed the files' append before it runs.
 */
#include "Records.h"
#include "CategoryLine.h"

#include <gtest/gtest.h>
#include <type_traits>

// Only the leaves can be created. Implementing the last pure virtual function in one of these
// classes would make it a concrete type and stop the build here.
static_assert(std::is_abstract_v<Interface>);
static_assert(std::is_abstract_v<Devicle>);
static_assert(std::is_abstract_v<Usual>);
static_assert(std::is_abstract_v<Sale>);
static_assert(std::is_abstract_v<Broken>);
// is_base_of also accepts private inheritance, so these lines prove descent, not that a leaf
// converts to its base.
static_assert(std::is_base_of_v<Usual, Delivery> && std::is_base_of_v<Usual, NotDelivery>);
static_assert(std::is_base_of_v<Sale, Discount> && std::is_base_of_v<Sale, Gift>);
static_assert(std::is_base_of_v<Broken, Util> && std::is_base_of_v<Broken, Repair>);
static_assert(std::has_virtual_destructor_v<Interface>);

namespace {

// A record's fields as its table row shows them, in field order.
template <class Leaf> QStringList fieldsOf(const Leaf& record) { return rowTexts(record); }

// Reads the literals as UTF-8 whatever the process's narrow code page is, so the Cyrillic
// expectations hold in every locale.
QStringList texts(std::initializer_list<const char*> values) {
    QStringList list;
    for (const char* v : values)
        list << QString::fromUtf8(v);
    return list;
}

TEST(RecordDefaults, EveryLeafHoldsItsPlaceholders) {
    EXPECT_EQ(fieldsOf(Delivery{}),
              texts({"0", "0", "Red", "NoName", "NoMark", "0", "0", "0", "0"}));
    EXPECT_EQ(fieldsOf(NotDelivery{}), texts({"0", "0", "Red", "NoName", "NoMark", "0", "0", "0"}));
    EXPECT_EQ(fieldsOf(Discount{}),
              texts({"0", "0", "Red", "NoName", "NoMark", "0", "0", "0", "0", "NoName"}));
    EXPECT_EQ(fieldsOf(Gift{}),
              texts({"0", "0", "Red", "NoName", "NoMark", "0", "0", "0", "0", "NoName"}));
    EXPECT_EQ(fieldsOf(Util{}),
              texts({"0", "0", "Red", "NoName", "NoMark", "0", "Unknown defect", "0", "0"}));
    EXPECT_EQ(fieldsOf(Repair{}), texts({"0", "0", "Red", "NoName", "NoMark", "0", "Unknown defect",
                                         "0", "Unknown difficult"}));
}

TEST(RecordConstructors, StoreNegativesZeroAndEmptyTextsUnchanged) {
    // The spaces around the colour word would expose trimming, and the two INT32 limits a narrower
    // type or a range check.
    const Delivery d(-1, 0, "", " красный ", "", INT32_MIN, INT32_MAX, -3, 0);
    EXPECT_EQ(d.cost, -1);
    EXPECT_EQ(d.quantity, 0);
    EXPECT_EQ(d.color, "");
    EXPECT_EQ(d.name, " красный ");
    EXPECT_EQ(d.mark, "");
    EXPECT_EQ(d.sellerID, INT32_MIN);
    EXPECT_EQ(d.rewardforseller, INT32_MAX);
    EXPECT_EQ(d.deliverycost, -3);
    EXPECT_EQ(d.deliverytime, 0);

    const NotDelivery n(1, 2, "c", "n", "m", 3, 4, -5);
    EXPECT_EQ(fieldsOf(n), texts({"1", "2", "c", "n", "m", "3", "4", "-5"}));
}

TEST(RecordConstructors, BranchFieldsComeBeforeTheLeafsOwn) {
    // Neighbouring numbers differ because the compiler accepts two swapped integer arguments; 5,
    // 6, 7, 8 show which member each one reached.
    const Discount disc(1, 2, "c", "n", "m", 5, 6, 7, 8, "скидка");
    EXPECT_EQ(disc.salereceptionpointnumber, 5);
    EXPECT_EQ(disc.salequant, 6);
    EXPECT_EQ(disc.salesellerID, 7);
    EXPECT_EQ(disc.discountcost, 8);
    EXPECT_EQ(disc.discountname, "скидка");

    const Gift gift(1, 2, "c", "n", "m", 5, 6, 7, 8, "подарок");
    EXPECT_EQ(gift.salesellerID, 7);
    EXPECT_EQ(gift.costgift, 8);
    EXPECT_EQ(gift.namegift, "подарок");

    const Util util(1, 2, "c", "n", "m", 5, "удар", 7, 8);
    EXPECT_EQ(util.defectlevel, 5);
    EXPECT_EQ(util.defectcause, "удар");
    EXPECT_EQ(util.utilcost, 7);
    EXPECT_EQ(util.weight, 8);

    const Repair repair(1, 2, "c", "n", "m", 5, "удар", 7, "сложно");
    EXPECT_EQ(repair.defectlevel, 5);
    EXPECT_EQ(repair.defectcause, "удар");
    EXPECT_EQ(repair.repairtime, 7);
    EXPECT_EQ(repair.repairdifficult, "сложно");
}

TEST(RecordCopies, ShareNothingWithTheirSource) {
    Repair source(1, 2, "белый", "Атлант", "ХМ-4010", 3, "течь", 4, "средняя");
    // The copy is changed first and the source afterwards, so shared text would show in either
    // direction.
    Repair copy(source);
    copy.name += " изменено";
    copy.repairdifficult = "другая";
    copy.cost = 99;
    EXPECT_EQ(source.name, "Атлант");
    EXPECT_EQ(source.repairdifficult, "средняя");
    EXPECT_EQ(source.cost, 1);

    source.defectcause = "сгорел";
    EXPECT_EQ(copy.defectcause, "течь");
}

TEST(RecordDispatch, FollowsTheLeafThroughAnInterfaceReference) {
    Util util;
    Interface& asInterface = util;
    // The call goes through the base, so only the leaf's override can fill defectcause and weight,
    // the seventh and ninth fields.
    asInterface.load(QStringLiteral("5;6;чёрный;Бирюса;Б-118;2;ржавчина;300;45"));
    EXPECT_EQ(util.cost, 5);
    EXPECT_EQ(util.defectcause, "ржавчина");
    EXPECT_EQ(util.weight, 45);
}

} // namespace

namespace {

// Only the files know the lock every writer of a category file takes: a
// record saved before the program installed their append writes nothing.
TEST(RecordSaveWithoutTheFiles, RefusesRatherThanWriteAroundTheFilesLock) {
    EXPECT_THROW(Gift().save(), std::logic_error);
}

} // namespace
