#include "CommandGuard.h"
#include "WindowLog.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <new>
#include <system_error>

namespace {

bool hasRussian(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'\u0410' && c <= u'\u044F') || c == u'\u0401' || c == u'\u0451';
    });
}

} // namespace

QString describeFailure(const std::exception& failure) {
    if (dynamic_cast<const std::bad_alloc*>(&failure))
        return QStringLiteral("Не хватило памяти, команда не выполнена.");
    if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
        const std::error_code code = system->code();
        if (code == std::errc::resource_unavailable_try_again ||
            code == std::errc::not_enough_memory)
            return QStringLiteral("Не хватило памяти или потоков системы, команда не выполнена.");
    }
    QString text = QString::fromUtf8(failure.what());
    if (hasRussian(text))
        return text;
    return QStringLiteral("Команда не выполнена: система сообщила об ошибке. Её сообщение: «%1».")
        .arg(text);
}

void reportFailure(QWidget* parent, const QString& message, const QString& note,
                   const std::function<void()>& quit) {
    // The operator may dismiss it; the log keeps it for whoever asks later.
    qCWarning(windowLog).noquote()
        << QStringLiteral("command failed - %1%2")
               .arg(message, note.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(note));
    QMessageBox box(QMessageBox::Warning, guard::title, message, QMessageBox::NoButton, parent);
    box.setInformativeText(note);
    QPushButton* goOn = box.addButton(guard::goOn, QMessageBox::AcceptRole);
    QPushButton* quitButton = box.addButton(guard::quit, QMessageBox::DestructiveRole);
    box.setDefaultButton(goOn);
    box.setEscapeButton(goOn);
    box.exec();
    if (box.clickedButton() != quitButton)
        return;
    if (quit)
        quit();
    else
        QCoreApplication::exit(0);
}

void reportRefusal(QWidget* parent, const guard::TypingRefused& refusal) {
    QMessageBox box(QMessageBox::Warning, guard::refusedTitle, QString::fromUtf8(refusal.what()),
                    QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("refusedValue"));
    box.setInformativeText(refusal.hint());
    QPushButton* goOn = box.addButton(guard::goOn, QMessageBox::AcceptRole);
    box.setDefaultButton(goOn);
    box.setEscapeButton(goOn);
    box.setAccessibleName(guard::refusedTitle);
    box.setAccessibleDescription(QString::fromUtf8(refusal.what()));
    box.exec();
}
