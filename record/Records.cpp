/*
 * Gives the category records their printing, saving and loading. Each method passes its own object
 * to a shared template or to readLine: printing adds the row that rowTexts makes, saving formats
 * the record and hands the line to the installed writer, and loading fills the fields from a
 * string. Saving therefore needs setRecordLineWriter to have been called first.
 */
#include "Records.h"

#include "CategoryLine.h"
#include "DataTable.h"
#include "LineAppend.h"

// Every leaf shares one implementation of the three operations; its field
// table (Categories.h) supplies what differs.
namespace {

template <class Leaf> void printRecord(const Leaf& record, DataTable& data) {
    data.addRow(rowTexts(record));
}

template <class Leaf> void saveRecord(const Leaf& record) {
    appendLineToFile(CategoryTraits<Leaf>::index, QString::fromUtf8(CategoryTraits<Leaf>::fileName),
                     formatLine(record));
}

} // namespace

// Here *this has the leaf's own type, so the template is made for Delivery and picks its traits;
// the same call written in a base class would use the base's type.
void Delivery::print(DataTable& data) const { printRecord(*this, data); }
void Delivery::save() const { saveRecord(*this); }
void Delivery::load(const QString& str) { readLine(*this, str); }

void NotDelivery::print(DataTable& data) const { printRecord(*this, data); }
void NotDelivery::save() const { saveRecord(*this); }
void NotDelivery::load(const QString& str) { readLine(*this, str); }

void Discount::print(DataTable& data) const { printRecord(*this, data); }
void Discount::save() const { saveRecord(*this); }
void Discount::load(const QString& str) { readLine(*this, str); }

void Gift::print(DataTable& data) const { printRecord(*this, data); }
void Gift::save() const { saveRecord(*this); }
void Gift::load(const QString& str) { readLine(*this, str); }

void Util::print(DataTable& data) const { printRecord(*this, data); }
void Util::save() const { saveRecord(*this); }
void Util::load(const QString& str) { readLine(*this, str); }

void Repair::print(DataTable& data) const { printRecord(*this, data); }
void Repair::save() const { saveRecord(*this); }
void Repair::load(const QString& str) { readLine(*this, str); }
