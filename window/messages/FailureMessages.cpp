#include "FailureMessages.h"

#include "CategoryInfo.h"
#include "SystemError.h"

#include <QChar>
#include <QLocale>
#include <QStringList>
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

// A save's failure: which file, then why.
QString notSaved(const FileFailure& failure, const QString& why) {
    return QStringLiteral("Не удалось сохранить файл «%1»: %2.").arg(failure.path, why);
}

// Which record holds which character the file's encoding lacks: a pending
// record is counted among the pending ones, a changed line is not.
QString unencodableReason(const FileFailure& failure) {
    const QString which =
        failure.line > 0 ? QStringLiteral(" (несохранённая запись № %1)").arg(failure.line)
                         : QString();
    return QStringLiteral("в записи «%1» категории «%2»%3 есть %4, которого нет в кодировке "
                          "файла (%5). Замените этот знак и сохраните снова")
        .arg(failure.record, categoryCaption(failure.category), which,
             characterText(failure.character), failure.encoding);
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
        if (failure.error == 0)
            return QStringLiteral("Не удалось восстановить файл «%1» после прерванного "
                                  "сохранения.")
                .arg(failure.path);
        return QStringLiteral("Не удалось восстановить файл «%1» после прерванного сохранения: "
                              "%2.")
            .arg(failure.path, systemErrorText(failure.error));
    case Kind::SaveFailed:
        if (failure.error == 0)
            return QStringLiteral("Не удалось сохранить файл «%1».").arg(failure.path);
        return notSaved(failure, systemErrorText(failure.error));
    case Kind::SaveNotRegularFile:
        return notSaved(failure, describeFileKind(failure.fileKind));
    case Kind::SaveFolderMissing:
        return notSaved(failure, QStringLiteral("папка «%1» не найдена").arg(failure.otherPath));
    case Kind::SaveMissingWithChanges:
        return notSaved(failure, QStringLiteral("файл не найден, а в нём нужно изменить строки "
                                                "загруженных записей"));
    case Kind::SaveSameFileAs:
        return notSaved(failure,
                        QStringLiteral("это тот же файл, что и «%1»").arg(failure.otherPath));
    case Kind::SaveLeftPartOfLines:
        return notSaved(failure, QStringLiteral("%1; в конце файла могла остаться часть новых "
                                                "строк")
                                     .arg(systemErrorText(failure.error)));
    case Kind::SaveLeftToTheJournal:
        return notSaved(failure, QStringLiteral("%1; файл будет дописан при следующей загрузке "
                                                "или сохранении")
                                     .arg(systemErrorText(failure.error)));
    case Kind::ChangedSinceLoad:
        return QStringLiteral("Файл «%1» изменён другой программой после загрузки%2. Загрузите "
                              "файлы заново.")
            .arg(failure.path, failure.line > 0
                                   ? QStringLiteral(" (строка %1)").arg(failure.line)
                                   : QString());
    case Kind::Unencodable:
        return notSaved(failure, unencodableReason(failure));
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

QString saveFailureText(const SaveError& failure) {
    QStringList lines;
    for (const FileFailure& one : failure.failures)
        lines << fileFailureText(one);
    return lines.join(u'\n');
}

QString settledJournalText(const SettledJournal& settled) {
    return settled.failure ? fileFailureText(*settled.failure) : settled.message;
}

QString failureText(const std::exception& failure) {
    if (const auto* file = dynamic_cast<const FileError*>(&failure))
        return fileFailureText(file->failure());
    if (const auto* save = dynamic_cast<const SaveError*>(&failure))
        return saveFailureText(*save);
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
