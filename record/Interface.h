#pragma once

class DataTable;
class QString;

// What every appliance record can do: show itself as one row of a data
// table, append itself as one line to its category's file, and fill itself
// from such a line. Only the six category leaves implement it.
class Interface {
public:
    virtual void print(DataTable& data) const = 0;
    virtual void save() const = 0;
    virtual void load(const QString& str) = 0;

    // Declared after the three operations so that they keep the first slots.
    virtual ~Interface() = default;

protected:
    Interface() = default;
    Interface(const Interface&) = default;
    Interface& operator=(const Interface&) = default;
};
