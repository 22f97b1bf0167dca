/*
 * Asks a single question before any category file is created, and has the storage create them only
 * after an explicit press of the create button.
 */
#include "FirstStart.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>

bool offerToCreateCategoryFiles(QWidget* parent, RecordStorage& storage) {
    const QString folder = QDir::toNativeSeparators(QDir::currentPath());
    QMessageBox box(
        QMessageBox::Question, QStringLiteral("Нет файлов категорий"),
        QStringLiteral("В папке «%1» нет файлов категорий. Создать пустые?").arg(folder),
        QMessageBox::NoButton, parent);
    const QStringList listed = storage.missingSources();
    box.setInformativeText(
        QStringLiteral("Будут созданы пустые файлы %1. Если файлы с записями лежат в другой "
                       "папке, нажмите «Отмена» и запустите программу в той папке.")
            .arg(listed.join(QStringLiteral(", "))));
    QPushButton* create = box.addButton(QStringLiteral("Создать"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    box.setDefaultButton(create);
    box.setEscapeButton(cancel);
    box.exec();
    // Escape and closing the box count as cancel, so they end here with nothing created. An
    // exception from createSources passes through to the caller.
    if (box.clickedButton() != create)
        return false;
    storage.createSources();
    return true;
}
