#include "FirstStart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <stdexcept>

bool noCategoryFiles(const CategoryFileNames& names) {
    for (const QString& name : names) {
        if (QFileInfo::exists(name))
            return false;
    }
    return true;
}

bool offerToCreateCategoryFiles(QWidget* parent, const CategoryFileNames& names) {
    const QString folder = QDir::toNativeSeparators(QDir::currentPath());
    QMessageBox box(
        QMessageBox::Question, QStringLiteral("Нет файлов категорий"),
        QStringLiteral("В папке «%1» нет файлов категорий. Создать пустые?").arg(folder),
        QMessageBox::NoButton, parent);
    QStringList listed;
    for (const QString& name : names)
        listed << name;
    box.setInformativeText(
        QStringLiteral("Будут созданы пустые файлы %1. Если файлы с записями лежат в другой "
                       "папке, нажмите «Отмена» и запустите программу в той папке.")
            .arg(listed.join(QStringLiteral(", "))));
    QPushButton* create = box.addButton(QStringLiteral("Создать"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    box.setDefaultButton(create);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() != create)
        return false;
    for (const QString& name : names) {
        QFile file(name);
        // Never over a file that appeared meanwhile.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && !QFileInfo::exists(name)) {
            throw std::runtime_error(
                QStringLiteral("Не удалось создать файл «%1»: система сообщила «%2».")
                    .arg(QDir::toNativeSeparators(QFileInfo(name).absoluteFilePath()),
                         file.errorString())
                    .toStdString());
        }
    }
    return true;
}
