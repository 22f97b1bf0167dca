#include "FailureMessages.h"

#include "SystemError.h"

#include <QChar>
#include <QLocale>
#include <new>
#include <regex>
#include <stdexcept>
#include <system_error>

namespace messages {

namespace {

using Kind = FileFailure::Kind;

QString gigabytes(std::uint64_t bytes) {
    return QLocale(QLocale::Russian).toString(double(bytes) / double(1ull << 30), 'f', 1);
}

// What the system's error said, after what the program was doing.
QString fileWithReason(const FileFailure& failure, const QString& doing) {
    return QStringLiteral("Файл «%1»: %2: %3.")
        .arg(failure.path, doing, systemErrorText(failure.error));
}

// The texts of the standard library's own failures are English and say
// nothing to the operator by themselves.
bool isLibrarysOwn(const std::exception& failure) {
    if (!dynamic_cast<const std::runtime_error*>(&failure))
        return true; // std::logic_error and its kin, std::bad_cast …
    return dynamic_cast<const std::system_error*>(&failure) ||
           dynamic_cast<const std::range_error*>(&failure) ||
           dynamic_cast<const std::overflow_error*>(&failure) ||
           dynamic_cast<const std::underflow_error*>(&failure) ||
           dynamic_cast<const std::regex_error*>(&failure);
}

} // namespace

QString fileFailureText(const FileFailure& failure) {
    switch (failure.kind) {
    case Kind::Missing:
        return QStringLiteral("Файл «%1»: файл не найден.").arg(failure.path);
    case Kind::NotRegularFile:
        return QStringLiteral("Файл «%1»: %2.").arg(failure.path, describeFileKind(failure.fileKind));
    case Kind::OpenFailed:
        return fileWithReason(failure, QStringLiteral("не удалось открыть"));
    case Kind::InspectFailed:
        return fileWithReason(failure, QStringLiteral("не удалось узнать его размер"));
    case Kind::ReadFailed:
        return fileWithReason(failure, QStringLiteral("ошибка чтения"));
    case Kind::LockFailed:
        return QStringLiteral("Не удалось заблокировать файл «%1»: %2.")
            .arg(failure.path, systemErrorText(failure.error));
    case Kind::TooLargeForMemory:
        return QStringLiteral("Файл «%1» слишком велик для памяти этого компьютера: нужно около "
                              "%2 ГБ, свободно %3 ГБ. Закройте другие программы или разделите "
                              "файл на части.")
            .arg(failure.path, gigabytes(failure.needed), gigabytes(failure.available));
    case Kind::CutWhileReading:
        return QStringLiteral("Файл «%1» укоротила другая программа, пока он читался. Загрузите "
                              "файлы заново.")
            .arg(failure.path);
    case Kind::JournalNotWritten:
        return QStringLiteral("Не удалось сохранить файл «%1»: не удалось записать журнал "
                              "сохранения «%2»: %3.")
            .arg(failure.path, failure.otherPath, systemErrorText(failure.error));
    case Kind::SettleFailed:
        return QStringLiteral("Не удалось восстановить файл «%1» после прерванного сохранения: "
                              "%2.")
            .arg(failure.path, systemErrorText(failure.error));
    }
    return QStringLiteral("Не удалось выполнить действие с файлом «%1».").arg(failure.path);
}

QString systemErrorText(int error) { return describeSystemError(error); }

QString characterText(char32_t character, bool genitive) {
    const QString code =
        QStringLiteral("U+%1").arg(QString::number(uint(character), 16).toUpper(), 4, u'0');
    if (character >= 0xD800 && character <= 0xDFFF)
        return (genitive ? QStringLiteral("непарного суррогата %1")
                         : QStringLiteral("непарный суррогат %1"))
            .arg(code);
    const QString sign = genitive ? QStringLiteral("знака") : QStringLiteral("знак");
    if (!QChar::isPrint(character))
        return QStringLiteral("%1 %2").arg(sign, code);
    return QStringLiteral("%1 «%2» (%3)").arg(sign, QString::fromUcs4(&character, 1), code);
}

QString failureText(const std::exception& failure) {
    if (const auto* file = dynamic_cast<const FileError*>(&failure))
        return fileFailureText(file->failure());
    if (dynamic_cast<const std::bad_alloc*>(&failure))
        return QStringLiteral("Не хватило памяти, команда не выполнена.");
    if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
        const std::error_code code = system->code();
        if (code == std::errc::resource_unavailable_try_again ||
            code == std::errc::not_enough_memory)
            return QStringLiteral("Не хватило памяти или потоков системы, команда не выполнена.");
    }
    const QString text = QString::fromUtf8(failure.what());
    if (!isLibrarysOwn(failure))
        return text;
    return QStringLiteral("Команда не выполнена: система сообщила об ошибке. Её сообщение: «%1».")
        .arg(text);
}

QString unknownFailureText() { return QStringLiteral("Неизвестная ошибка."); }

} // namespace messages
