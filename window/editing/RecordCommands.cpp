#include "RecordCommands.h"

#include "CategoryInfo.h"
#include "RecordEditing.h"
#include "RussianCounts.h"

void RecordStep::remember(const std::vector<std::size_t>& positions) {
    generation_ = store_.saveGeneration();
    marked_ = positions;
    wasChanged_.clear();
    for (std::size_t p : positions)
        wasChanged_.push_back(store_.isChanged(category_, p));
}

void RecordStep::restoreMarks() {
    if (store_.saveGeneration() != generation_)
        return;
    for (std::size_t i = 0; i < marked_.size(); ++i)
        store_.setChanged(category_, marked_[i], wasChanged_[i]);
    store_.announceChanges();
}

void EditCellStep::redo() {
    const std::vector<std::size_t> copies = store_.sources(category_).copiesOf(position_);
    remember(copies);
    applyAfter_(store_);
}

void EditCellStep::undo() {
    applyBefore_(store_);
    restoreMarks();
}

RemoveRecordsStep::RemoveRecordsStep(Objects& store, int category,
                                     std::vector<std::size_t> positions)
    : RecordStep(store, category), positions_(std::move(positions)) {
    // After «удаление» the count takes the genitive: «1 записи», «3 записей».
    const std::size_t n = positions_.size();
    setText(QStringLiteral("удаление %1 %2 из «%3»")
                .arg(n)
                .arg(QString::fromUtf8(russianPlural(n, "записи", "записей", "записей")),
                     categoryCaption(category)));
}

void RemoveRecordsStep::redo() {
    // Remembered before the removal marks them; the copies come back with
    // what removeRecords touched.
    std::vector<std::size_t> all;
    for (std::size_t p : positions_)
        for (std::size_t c : store_.sources(category_).copiesOf(p))
            all.push_back(c);
    remember(all);
    positions_ = store_.removeRecords(category_, positions_);
}

void RemoveRecordsStep::undo() {
    store_.restoreRecords(category_, positions_);
    restoreMarks();
}

AddRecordStep::AddRecordStep(Objects& store, int category, std::size_t position)
    : RecordStep(store, category), position_(position), generation_(store.saveGeneration()) {
    setText(QStringLiteral("добавление записи в «%1»").arg(categoryCaption(category)));
}

// Each direction puts back the mark the record had before the other one,
// unless a save came in between: the added record is pending (no mark)
// until a save writes it, and an undo after that has its line dropped.
void AddRecordStep::redo() {
    if (done_) {
        done_ = false; // the add command did it already
        return;
    }
    const bool same = store_.saveGeneration() == generation_;
    const bool before = wasChanged_;
    wasChanged_ = store_.isChanged(category_, position_);
    store_.restoreRecords(category_, {position_});
    if (same)
        store_.setChanged(category_, position_, before);
    generation_ = store_.saveGeneration();
    store_.announceChanges();
}

void AddRecordStep::undo() {
    const bool same = store_.saveGeneration() == generation_;
    const bool before = wasChanged_;
    wasChanged_ = store_.isChanged(category_, position_);
    store_.removeRecords(category_, {position_});
    if (same)
        store_.setChanged(category_, position_, before);
    generation_ = store_.saveGeneration();
    store_.announceChanges();
}
