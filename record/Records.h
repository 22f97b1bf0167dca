/*
 * Declares the concrete records in three pairs, over the bases Usual, Sale and Broken, each adding
 * one or two fields of its own. A record is either built whole by the full constructor or
 * default-constructed and then filled in place by load. Printing and saving are const and leave
 * the record as it is, and like load they override the base's virtual methods, so they can be
 * called through a base.
 */
#pragma once

#include "Devicle.h"

// The six category records, one per category index 0 to 5. Each lists its
// fields base-first; the full constructor takes them in that order.
//
// Each default constructor is written out, empty, rather than defaulted: a
// defaulted one would have a record made with T() (as vector::emplace_back()
// makes the load's records) zero-filled whole before its members are set,
// every one of which has its own initial value anyway.

class Delivery : public Usual {
public:
    int32_t deliverycost = 0;
    int32_t deliverytime = 0;

    Delivery() {} // NOLINT(modernize-use-equals-default): see above
    // The parameters carry the members' names: in deliverycost(deliverycost) the outer name is the
    // member and the inner one the parameter. The last four parameters are all int32_t, so
    // arguments given in the wrong order still compile.
    Delivery(int32_t cost, int32_t quantity, std::string color, std::string name, std::string mark,
             int32_t sellerID, int32_t rewardforseller, int32_t deliverycost, int32_t deliverytime)
        : Usual(cost, quantity, std::move(color), std::move(name), std::move(mark), sellerID,
                rewardforseller),
          deliverycost(deliverycost), deliverytime(deliverytime) {}

    void print(DataTable& data) const override;
    void save() const override;
    void load(const QString& str) override;
};

class NotDelivery : public Usual {
public:
    int32_t receptionpointnumber = 0;

    NotDelivery() {} // NOLINT(modernize-use-equals-default): see above
    NotDelivery(int32_t cost, int32_t quantity, std::string color, std::string name,
                std::string mark, int32_t sellerID, int32_t rewardforseller,
                int32_t receptionpointnumber)
        : Usual(cost, quantity, std::move(color), std::move(name), std::move(mark), sellerID,
                rewardforseller),
          receptionpointnumber(receptionpointnumber) {}

    void print(DataTable& data) const override;
    void save() const override;
    void load(const QString& str) override;
};

class Discount : public Sale {
public:
    int32_t discountcost = 0;
    // Holds for a default-constructed record until something changes it. The full constructor's
    // initializer takes its place, so an empty discountname passed there stays empty.
    std::string discountname = "NoName";

    Discount() {} // NOLINT(modernize-use-equals-default): see above
    Discount(int32_t cost, int32_t quantity, std::string color, std::string name, std::string mark,
             int32_t salereceptionpointnumber, int32_t salequant, int32_t salesellerID,
             int32_t discountcost, std::string discountname)
        : Sale(cost, quantity, std::move(color), std::move(name), std::move(mark),
               salereceptionpointnumber, salequant, salesellerID),
          discountcost(discountcost), discountname(std::move(discountname)) {}

    void print(DataTable& data) const override;
    void save() const override;
    void load(const QString& str) override;
};

class Gift : public Sale {
public:
    int32_t costgift = 0;
    std::string namegift = "NoName";

    Gift() {} // NOLINT(modernize-use-equals-default): see above
    // Takes the same types in the same order as Discount's full constructor, so arguments meant
    // for the other class are accepted without an error.
    Gift(int32_t cost, int32_t quantity, std::string color, std::string name, std::string mark,
         int32_t salereceptionpointnumber, int32_t salequant, int32_t salesellerID,
         int32_t costgift, std::string namegift)
        : Sale(cost, quantity, std::move(color), std::move(name), std::move(mark),
               salereceptionpointnumber, salequant, salesellerID),
          costgift(costgift), namegift(std::move(namegift)) {}

    void print(DataTable& data) const override;
    void save() const override;
    void load(const QString& str) override;
};

class Util : public Broken {
public:
    int32_t utilcost = 0;
    int32_t weight = 0;

    Util() {} // NOLINT(modernize-use-equals-default): see above
    // The base is initialised first and is offered defectcause by move. The parameter may be empty
    // afterwards, so code added to the later initializers or the body must read the member
    // instead.
    Util(int32_t cost, int32_t quantity, std::string color, std::string name, std::string mark,
         int32_t defectlevel, std::string defectcause, int32_t utilcost, int32_t weight)
        : Broken(cost, quantity, std::move(color), std::move(name), std::move(mark), defectlevel,
                 std::move(defectcause)),
          utilcost(utilcost), weight(weight) {}

    void print(DataTable& data) const override;
    void save() const override;
    void load(const QString& str) override;
};

class Repair : public Broken {
public:
    int32_t repairtime = 0;
    std::string repairdifficult = "Unknown difficult";

    Repair() {} // NOLINT(modernize-use-equals-default): see above
    // The pairs defectlevel, defectcause and repairtime, repairdifficult have the same types, so
    // swapping the pairs compiles and puts each value in the other's field.
    Repair(int32_t cost, int32_t quantity, std::string color, std::string name, std::string mark,
           int32_t defectlevel, std::string defectcause, int32_t repairtime,
           std::string repairdifficult)
        : Broken(cost, quantity, std::move(color), std::move(name), std::move(mark), defectlevel,
                 std::move(defectcause)),
          repairtime(repairtime), repairdifficult(std::move(repairdifficult)) {}

    void print(DataTable& data) const override;
    void save() const override;
    void load(const QString& str) override;
};
