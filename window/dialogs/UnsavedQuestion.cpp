/*
 * Words the question about unsaved work for the way the operator is leaving, and turns the pressed
 * button into an answer. It saves and discards nothing itself; the caller acts on the result. The
 * counts in Unsaved decide both the text and whether saving is offered.
 */
#include "UnsavedQuestion.h"

#include "RussianCounts.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

QString questionText(Leaving leaving, const Unsaved& unsaved) {
    const std::size_t changes = unsaved.changes;
    const std::size_t pending = unsaved.pending;
    if (leaving == Leaving::Folder) {
        return changes > 0 ? QStringLiteral("Несохранённых изменений: %1. Сохранить их в файлы "
                                            "категорий этой папки перед переходом в другую?")
                                 .arg(countText(changes))
                           : QStringLiteral("Перейти в другую папку без этой записи?");
    }
    // With no changes to save, the question is about the row still being typed, which typedRowNote
    // explains beneath it.
    if (changes == 0)
        return QStringLiteral("Закрыть программу без этой записи?");
    if (changes == pending) {
        return QStringLiteral("Несохранённых записей: %1. Сохранить их в файлы категорий перед "
                              "выходом?")
            .arg(countText(pending));
    }
    // Relies on `pending` being part of `changes`, as the subtraction is unsigned. With 7 changes
    // of which 3 are pending, it reports 3 new and 4 corrected or removed.
    return QStringLiteral("Несохранённых изменений: %1 (новых записей — %2, изменённых или "
                          "удалённых — %3). Сохранить их в файлы категорий перед выходом?")
        .arg(countText(changes), countText(pending), countText(changes - pending));
}

} // namespace

QString typedRowNote() { return QStringLiteral("В строке ввода осталась недобавленная запись."); }

UnsavedAnswer askAboutUnsaved(QWidget* parent, Leaving leaving, const Unsaved& unsaved) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Несохранённые записи"),
                    questionText(leaving, unsaved), QMessageBox::NoButton, parent);
    box.setObjectName(leaving == Leaving::Folder ? QStringLiteral("switchFolderQuestion")
                                                 : QStringLiteral("closeQuestion"));
    if (unsaved.typedRow)
        box.setInformativeText(typedRowNote());
    // Without changes there is no save button and the pointer stays null, so cancel becomes the
    // default in its place.
    QPushButton* save = unsaved.changes > 0
                            ? box.addButton(QStringLiteral("Сохранить"), QMessageBox::AcceptRole)
                            : nullptr;
    QPushButton* discard =
        box.addButton(QStringLiteral("Не сохранять"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    box.setDefaultButton(save ? save : cancel);
    box.setEscapeButton(cancel);
    box.exec();
    const QAbstractButton* chosen = box.clickedButton();
    // The null check matters: without it, a missing clicked button would compare equal to the
    // missing save button.
    if (save && chosen == save)
        return UnsavedAnswer::Save;
    if (chosen == discard)
        return UnsavedAnswer::Discard;
    // Cancel, Escape and anything else unrecognised mean staying, the answer that loses nothing.
    return UnsavedAnswer::Stay;
}
