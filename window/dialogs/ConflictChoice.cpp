/*
 * Turns each conflict held in the store into a modal question and carries the chosen answer out on
 * that store. resolveConflicts walks the categories, askAbout words one question per record, and
 * answerConflict turns the runtime category number into the record type that applyAnswer needs.
 * The store's conflict entry ties the steps together: applyAnswer does nothing without it and
 * clears it before touching the record, while a cancelled question leaves it in place to be asked
 * about again.
 */
#include "ConflictChoice.h"

#include "CategoryInfo.h"
#include "CategoryLine.h"

#include <QMessageBox>
#include <QPushButton>
#include <map>

namespace {

// Who changed the record elsewhere, as the question's sentence ends:
// «… после загрузки другой программой».
QString originOf(const ConflictSource& source, const LineConflict& conflict) {
    const auto orUnknown = [](const QString& text) {
        return text.isEmpty() ? QStringLiteral("неизвестен") : text;
    };
    // OtherProgram breaks out to the return below the switch, so that wording also serves as the
    // fallback for a kind without a case of its own.
    switch (source.kind) {
    case ConflictSource::Kind::OtherWindow:
        return QStringLiteral("другим окном этой программы (возможно, пользователь %1 на "
                              "компьютере %2)")
            .arg(orUnknown(source.user), orUnknown(source.host));
    case ConflictSource::Kind::OtherWorkstation:
        return QStringLiteral("на другом рабочем месте (%1, %2)")
            .arg(orUnknown(conflict.changedBy), orUnknown(conflict.changedAt));
    case ConflictSource::Kind::OtherProgram:
        break;
    }
    return QStringLiteral("другой программой");
}

// The fields of a line, one per row: «Цена: 100».
QString fieldsOf(int category, const QByteArray& line) {
    // Works on a copy because chop changes it in place. Left on, the line end would show up inside
    // the last field's value.
    QByteArray text = line;
    if (text.endsWith("\r\n"))
        text.chop(2);
    const QStringList captions = columnCaptions(category);
    const QStringList pieces = QString::fromUtf8(text).split(u';');
    QStringList rows;
    // The captions decide how many rows appear, not the line. With five captions and a line of
    // three pieces the last two rows have empty values; pieces beyond the captions are not shown.
    // Both values go through one arg call, so a "%1" typed into a record is shown as it is and not
    // filled in.
    for (qsizetype i = 0; i < captions.size(); ++i)
        rows << QStringLiteral("%1: %2").arg(captions[i],
                                             i < pieces.size() ? pieces[i] : QString());
    return rows.join(u'\n');
}

// Builds the question from the record as it stands here and the conflict's copy of the other side,
// waits for the operator, and passes the answer to answerConflict. Nothing in the store changes
// before that call.
template <class Leaf>
void askAbout(QWidget* parent, Objects& store, std::size_t position, const LineConflict& conflict,
              const ConflictSource& source) {
    const QString origin = originOf(source, conflict);
    const bool server = source.kind == ConflictSource::Kind::OtherWorkstation;
    constexpr int k = CategoryTraits<Leaf>::index;
    const QByteArray mine = formatLine(store.queue<Leaf>()[position]);
    const bool removedHere = store.isRemoved(k, position);
    QMessageBox box(QMessageBox::Warning,
                    server ? QStringLiteral("Запись изменена и здесь, и на сервере")
                           : QStringLiteral("Запись изменена и здесь, и в файле"),
                    QString(), QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("conflictQuestion"));
    // A database's table is no name the operator uses: the category says it.
    const QString where = server ? QStringLiteral("категории «%1»").arg(categoryCaption(k))
                                 : QStringLiteral("категории «%1» (файл «%2»)")
                                       .arg(categoryCaption(k), categoryFileName(k));
    // Ties each button to its answer while the buttons are being added, since the two branches
    // below offer different pairs. The cancel button is deliberately not entered, so looking it up
    // finds nothing.
    std::map<const QAbstractButton*, ConflictAnswer> answers;
    if (conflict.removedThere) {
        box.setText(QStringLiteral("Строка записи %1 удалена после загрузки %2, а здесь запись "
                                   "исправлена и не сохранена.")
                        .arg(where, origin));
        box.setInformativeText(QStringLiteral("Здесь:\n%1").arg(fieldsOf(k, mine)));
        answers[box.addButton(QStringLiteral("Восстановить"), QMessageBox::AcceptRole)] =
            ConflictAnswer::Restore;
        answers[box.addButton(QStringLiteral("Согласиться с удалением"),
                              QMessageBox::DestructiveRole)] = ConflictAnswer::AgreeToRemoval;
    } else {
        box.setText(QStringLiteral("Строка записи %1 изменена после загрузки %2, а здесь запись "
                                   "тоже исправлена и не сохранена.")
                        .arg(where, origin));
        // The removal mark has to be spelled out here: the record's fields are still in the queue
        // after a removal, so without the note the operator would see an ordinary correction.
        box.setInformativeText(
            QStringLiteral("%1:\n%2\n\nЗдесь%3:\n%4")
                .arg(server ? QStringLiteral("На сервере") : QStringLiteral("В файле"),
                     fieldsOf(k, conflict.theirs),
                     removedHere ? QStringLiteral(" (удалена)") : QString(), fieldsOf(k, mine)));
        answers[box.addButton(QStringLiteral("Оставить мою"), QMessageBox::AcceptRole)] =
            ConflictAnswer::KeepMine;
        answers[box.addButton(server ? QStringLiteral("Взять с сервера")
                                     : QStringLiteral("Взять из файла"),
                              QMessageBox::DestructiveRole)] = ConflictAnswer::TakeTheirs;
    }
    QPushButton* cancel = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    // Escape and Enter both lead to cancel, so a key pressed out of habit neither discards a
    // correction nor accepts a removal.
    box.setEscapeButton(cancel);
    box.setDefaultButton(cancel);
    box.exec();
    const auto chosen = answers.find(box.clickedButton());
    if (chosen == answers.end())
        return; // «Отмена»: the record waits, still marked
    answerConflict(store, k, position, chosen->second);
}

// Settles one conflict. The order matters: take what is needed from the conflict, clear it, change
// the record and its marks, and only then tell the listeners.
template <class Leaf>
void applyAnswer(Objects& store, std::size_t position, ConflictAnswer answer) {
    constexpr int k = CategoryTraits<Leaf>::index;
    const LineConflict* conflict = store.conflictAt(k, position);
    if (!conflict)
        return;
    // Copied before clearConflict, because `conflict` points at the store's own entry and must not
    // be read once that entry is cleared.
    const QByteArray theirs = conflict->theirs;
    const bool removedHere = store.isRemoved(k, position);
    store.clearConflict(k, position);
    switch (answer) {
    case ConflictAnswer::KeepMine:
        // The correction stays as it is in the queue; only its changed mark is set, so that it
        // still counts as something to save.
        store.setChanged(k, position, true);
        break;
    case ConflictAnswer::TakeTheirs: {
        Leaf record;
        QString line = QString::fromUtf8(theirs);
        if (line.endsWith(QStringLiteral("\r\n")))
            line.chop(2);
        readLine(record, line);
        // A record removed here is brought back first, so that the other side's values land in a
        // live record and not in one still marked as removed.
        if (removedHere)
            store.restoreRecords(k, {position});
        store.replaceRecord(position, record);
        store.setChanged(k, position, false);
        store.clearOriginalLine(k, position);
        break;
    }
    case ConflictAnswer::Restore:
        // No line of the file is the record's any more: the save appends it.
        store.setChanged(k, position, false);
        // The queue's type depends on the category, so the position is handed back to it through
        // withQueue and a generic lambda.
        store.withQueue(k, [position](auto& q) { q.repend(position); });
        break;
    case ConflictAnswer::AgreeToRemoval:
        store.setChanged(k, position, false);
        store.removeRecords(k, {position});
        break;
    }
    // Announced after the switch, so that whoever listens reads the record and its marks in their
    // final state.
    store.announceChanges();
    emit store.events().recordChanged(k, position);
}

} // namespace

// The visitor receives the type wrapped in std::type_identity, so no record has to be constructed
// just to choose the template.
void answerConflict(Objects& store, int category, std::size_t position, ConflictAnswer answer) {
    visitCategory(category, [&]<class Leaf>(std::type_identity<Leaf>) {
        applyAnswer<Leaf>(store, position, answer);
    });
}

void resolveConflicts(QWidget* parent, Objects& store, const ConflictSource& source) {
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        constexpr int k = CategoryTraits<Leaf>::index;
        // A copy on purpose: each answer clears its entry in the store, which would pull the map
        // from under this loop if it ran over the store's own.
        const std::map<std::size_t, LineConflict> conflicts = store.conflicts(k);
        for (const auto& [position, conflict] : conflicts)
            askAbout<Leaf>(parent, store, position, conflict, source);
    });
}
