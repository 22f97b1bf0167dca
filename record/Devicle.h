#pragma once

#include "Interface.h"

#include <cstdint>
#include <string>

// The fields every appliance has, and the three kinds of business built on
// them. Texts are narrow text (see TextBridge.h). None of these classes can
// be instantiated on its own.
class Devicle : public Interface {
public:
    int32_t cost = 0;
    int32_t quantity = 0;
    std::string color = "Red";
    std::string name = "NoName";
    std::string mark = "NoMark";

protected:
    Devicle() = default;
    Devicle(int32_t cost, int32_t quantity, std::string color, std::string name, std::string mark)
        : cost(cost), quantity(quantity), color(std::move(color)), name(std::move(name)),
          mark(std::move(mark)) {}
};

// An ordinary sale through a seller.
class Usual : public Devicle {
public:
    int32_t sellerID = 0;
    int32_t rewardforseller = 0;

protected:
    Usual() = default;
    Usual(int32_t cost, int32_t quantity, std::string color, std::string name, std::string mark,
          int32_t sellerID, int32_t rewardforseller)
        : Devicle(cost, quantity, std::move(color), std::move(name), std::move(mark)),
          sellerID(sellerID), rewardforseller(rewardforseller) {}
};

// A promotional sale.
class Sale : public Devicle {
public:
    int32_t salereceptionpointnumber = 0;
    int32_t salequant = 0;
    int32_t salesellerID = 0;

protected:
    Sale() = default;
    Sale(int32_t cost, int32_t quantity, std::string color, std::string name, std::string mark,
         int32_t salereceptionpointnumber, int32_t salequant, int32_t salesellerID)
        : Devicle(cost, quantity, std::move(color), std::move(name), std::move(mark)),
          salereceptionpointnumber(salereceptionpointnumber), salequant(salequant),
          salesellerID(salesellerID) {}
};

// A damaged appliance.
class Broken : public Devicle {
public:
    int32_t defectlevel = 0;
    std::string defectcause = "Unknown defect";

protected:
    Broken() = default;
    Broken(int32_t cost, int32_t quantity, std::string color, std::string name, std::string mark,
           int32_t defectlevel, std::string defectcause)
        : Devicle(cost, quantity, std::move(color), std::move(name), std::move(mark)),
          defectlevel(defectlevel), defectcause(std::move(defectcause)) {}
};
