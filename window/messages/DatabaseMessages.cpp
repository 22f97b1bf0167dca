/*
 * Turns a DatabaseFailure into the Russian text the operator reads. databaseFailureText picks the
 * wording by the failure's kind: some kinds have a whole text of their own, failed connections go
 * through connectionText, refused statements through statementText, and the conflicts of a save
 * through conflictsText. Connection and statement texts are put together from a general sentence,
 * advice chosen by the kind, and the server's words at the end. No state is kept between calls.
 * Which fields are read depends on the kind, so whoever fills a failure must set those its wording
 * shows.
 */
#include "DatabaseMessages.h"

#include "CategoryInfo.h"

#include <QStringList>

namespace messages {

namespace {

using Kind = DatabaseFailure::Kind;
using Operation = DatabaseFailure::Operation;

// The server's or libpq's own words, after the Russian sentence.
QString withServerWords(const QString& text, const DatabaseFailure& failure) {
    // Both values go in by one call of arg, which looks for markers in the pattern alone. With two
    // calls, a «%2» inside the text, from a database name for instance, would be taken for the
    // place of the server's words.
    return QStringLiteral("%1 (сервер ответил: %2)").arg(text, failure.serverWords);
}

// A category by its caption; one out of range by its number, so that the
// wording never throws.
QString captionOf(int category) {
    // CategoryCount is not itself a category: an index equal to it is shown as digits, and so is
    // -1.
    return category >= 0 && category < CategoryCount ? categoryCaption(category)
                                                     : QString::number(category);
}

// Why a connection was not made, after the sentence every such failure
// starts with.
QString connectionAdvice(const DatabaseFailure& failure) {
    // The advices begin with a space because connectionText sets them right after the full stop of
    // its general sentence; an empty advice then leaves no gap.
    switch (failure.kind) {
    case Kind::ServerDown:
        return QStringLiteral(" Сервер не отвечает: проверьте, что он запущен, а адрес и порт в "
                              "строке подключения верны.");
    case Kind::LoginRefused:
        return QStringLiteral(" Сервер отказал во входе: проверьте пользователя и пароль; если "
                              "они верны, вход этому пользователю разрешает администратор "
                              "сервера.");
    case Kind::WrongDatabase:
        return QStringLiteral(" На сервере нет базы «%1»: проверьте её имя в строке "
                              "подключения.")
            .arg(failure.database);
    case Kind::PasswordNeeded:
        return QStringLiteral(" Сервер требует пароль: запишите его в %1 "
                              "(«сервер:5432:база:пользователь:пароль», права 0600).")
            .arg(failure.path);
    // The path stands in two places of this pattern, and a single arg fills both, since it
    // replaces every occurrence of the lowest marker.
    case Kind::PasswordFileOpenToOthers:
        return QStringLiteral(" Сервер требует пароль, а файл паролей %1 могут читать группа или "
                              "другие пользователи, поэтому libpq его не читает. Выполните "
                              "«chmod 600 %1».")
            .arg(failure.path);
    case Kind::PasswordNotInFile:
        return QStringLiteral(" Сервер требует пароль, а в %1 нет строки для этого сервера, базы и "
                              "пользователя.")
            .arg(failure.path);
    // The six kinds that databaseFailureText sends here have a case above. A kind added to that
    // group gets no advice until it has a case here as well.
    default:
        return QString();
    }
}

QString connectionText(const DatabaseFailure& failure) {
    return withServerWords(
        QStringLiteral("Не удалось подключиться к базе данных. Проверьте, что сервер запущен и "
                       "доступен, а имя базы, пользователь и пароль верны.%1")
            .arg(connectionAdvice(failure)),
        failure);
}

// What was being done when a statement failed.
QString operationText(Operation operation) {
    // The phrases carry no full stop, as statementText sets one before the advice. None, and a
    // value without a case, fall to the general phrase after the switch.
    switch (operation) {
    case Operation::None:
        break;
    case Operation::SetEncoding:
        return QStringLiteral("Кодировка подключения не установлена");
    case Operation::Query:
        return QStringLiteral("Запрос к базе данных не выполнен");
    case Operation::SendStatements:
        return QStringLiteral("Запросы к базе данных не отправлены");
    case Operation::ReceiveAnswer:
        return QStringLiteral("Ответ базы данных не получен");
    case Operation::StartWriting:
        return QStringLiteral("Запись в базу данных не начата");
    case Operation::SendRecords:
        return QStringLiteral("Записи не переданы в базу данных");
    case Operation::RecordsRefused:
        return QStringLiteral("Записи не приняты базой данных");
    case Operation::StartReading:
        return QStringLiteral("Чтение из базы данных не начато");
    case Operation::ReadRecords:
        return QStringLiteral("Записи не прочитаны из базы данных");
    case Operation::ReceiveChanges:
        return QStringLiteral("Изменения с других рабочих мест не получены");
    }
    return QStringLiteral("Действие с базой данных не выполнено");
}

// What the server's refusal of a statement means, and what to do.
QString statementAdvice(const DatabaseFailure& failure) {
    switch (failure.kind) {
    case Kind::TextRefused:
        // The wording names as much of the place as is known. Category 2 with a filled field and
        // row 5 names all three; with row 0 this test fails and the next one names the field and
        // the category; with an empty field only the rule is told. Category 0 is a real one, so
        // only a negative number means that none is known. The row is shown as it stands and so
        // counts from one.
        if (failure.category >= 0 && !failure.field.isEmpty() && failure.row > 0)
            return QStringLiteral(" Текст не может содержать «;» и переносы строк: исправьте поле "
                                  "«%1» записи № %2 в категории «%3».")
                .arg(failure.field, QString::number(failure.row), captionOf(failure.category));
        if (failure.category >= 0 && !failure.field.isEmpty())
            return QStringLiteral(" Текст не может содержать «;» и переносы строк: исправьте поле "
                                  "«%1» в категории «%2».")
                .arg(failure.field, captionOf(failure.category));
        return QStringLiteral(" Текст не может содержать «;» и переносы строк.");
    case Kind::NotAllowed:
        return QStringLiteral(" У пользователя базы нет права на это: обратитесь к "
                              "администратору сервера.");
    // Here a statement was refused for want of the tables, so the server's words follow.
    // SchemaMissing in databaseFailureText gives much the same advice without them.
    case Kind::TablesMissing:
        return QStringLiteral(" В базе нет таблиц записей: создайте их командой "
                              "«appliance-records --database … --create-schema».");
    case Kind::ConnectionLost:
        return QStringLiteral(" Связь с сервером потеряна: ничего из этой операции не "
                              "сохранено, повторите её после подключения.");
    case Kind::TimedOut:
        return QStringLiteral(" Сервер не дождался ответа или освобождения таблицы: ничего из "
                              "этой операции не сохранено, повторите её немного позже.");
    // StatementFailed ends here: its text is the operation and the server's words alone, as in
    // «Запрос к базе данных не выполнен. (сервер ответил: …)».
    default:
        return QString();
    }
}

QString statementText(const DatabaseFailure& failure) {
    return withServerWords(
        QStringLiteral("%1.%2").arg(operationText(failure.operation), statementAdvice(failure)),
        failure);
}

// The records a save left pending, one line each, the first ten of them.
QString conflictsText(const DatabaseFailure& failure) {
    QStringList lines;
    // The count is of all the conflicts, listed or not: with 12 of them the heading says 12 and
    // ten lines follow, eleven in all.
    lines << QStringLiteral("Не сохранено записей, изменённых и здесь, и на другом рабочем "
                            "месте: %1. Сохраните ещё раз, чтобы для каждой выбрать, какую "
                            "оставить.")
                 .arg(failure.conflicts.size());
    constexpr std::size_t listed = 10;
    for (std::size_t i = 0; i < failure.conflicts.size() && i < listed; ++i) {
        const RecordConflictNote& conflict = failure.conflicts[i];
        // The position counts from zero and is shown from one, so position 0 reads «запись 1». The
        // server's change goes in by the last call, after which no marker is looked for, so a
        // percent sign in changedBy stays as it is.
        lines << QStringLiteral("«%1», запись %2: %3.")
                     .arg(captionOf(conflict.category))
                     .arg(conflict.position + 1)
                     .arg(serverChangeText(conflict));
    }
    return lines.join(u'\n');
}

} // namespace

QString databaseFailureText(const DatabaseFailure& failure) {
    // The two groups of kinds below have to agree with the cases of connectionAdvice and
    // statementAdvice: a kind moved to the other group would lose its advice. There is no default
    // label, so a compiler that warns of unhandled enumerators can point out a kind added without
    // a wording.
    switch (failure.kind) {
    case Kind::NoMemory:
        return QStringLiteral("Нет памяти для подключения к базе данных.");
    case Kind::ConnectionStringUnreadable:
        return QStringLiteral("Строка подключения к базе данных не разобрана: %1. Пример верной "
                              "строки: «host=server1 dbname=shop user=kassa2».")
            .arg(failure.reason);
    case Kind::ServerDown:
    case Kind::LoginRefused:
    case Kind::WrongDatabase:
    case Kind::PasswordNeeded:
    case Kind::PasswordFileOpenToOthers:
    case Kind::PasswordNotInFile:
        return connectionText(failure);
    case Kind::NotUtf8:
        // The command names template0 because PostgreSQL lets a new database differ in encoding
        // from its template only when that template is template0.
        return QStringLiteral("База данных создана не в кодировке UTF-8, а записи в ней должны "
                              "хранить любые буквы. Создайте базу заново: «createdb -E UTF8 -T "
                              "template0 shop».");
    case Kind::SchemaMissing:
        return QStringLiteral("В базе данных нет таблиц записей. Создайте их командой "
                              "«appliance-records --database … --create-schema» или файлом "
                              "appliance-records-schema.sql.");
    case Kind::SchemaOlder:
        // Chained calls fill the lowest marker still left, so their order decides which version
        // goes where: installed 2 and known 3 read «версии 2 … с версией 3».
        return QStringLiteral("Таблицы записей в базе данных версии %1, а эта программа работает "
                              "с версией %2. Обновите их командой «appliance-records --database "
                              "… --create-schema»: записи в них сохранятся.")
            .arg(failure.installed)
            .arg(failure.known);
    case Kind::SchemaNewer:
        return QStringLiteral("Таблицы записей в базе данных версии %1, а эта программа знает "
                              "версию %2. Обновите программу на этом компьютере.")
            .arg(failure.installed)
            .arg(failure.known);
    case Kind::TextRefused:
    case Kind::NotAllowed:
    case Kind::TablesMissing:
    case Kind::ConnectionLost:
    case Kind::TimedOut:
    case Kind::StatementFailed:
        return statementText(failure);
    case Kind::ImportedBefore:
        return importedBeforeText(failure) +
               QStringLiteral(" Чтобы добавить его записи ещё раз, запустите импорт с "
                              "--import-again.");
    case Kind::FolderMissing:
        return QStringLiteral("Папка «%1» не найдена.").arg(failure.path);
    case Kind::NoCategoryFiles:
        return QStringLiteral("В папке «%1» нет ни одного файла категорий.").arg(failure.path);
    case Kind::FileNotWritten:
        return QStringLiteral("Файл «%1» не записан: %2.").arg(failure.path, failure.reason);
    case Kind::SaveConflicts:
        return conflictsText(failure);
    case Kind::NoInsertTrigger:
        return QStringLiteral("У таблицы записей в базе данных нет триггера уведомлений о новых "
                              "записях: создайте таблицы заново командой «appliance-records "
                              "--database … --create-schema».");
    }
    // Reached by a kind that has no case above, so that the operator reads a sentence all the
    // same.
    return QStringLiteral("Действие с базой данных не выполнено.");
}

QString serverChangeText(const RecordConflictNote& conflict) {
    // changedBy decides for both values: when it is empty, changedAt is left out too and the
    // brackets with it. The text ends without a full stop, since conflictsText puts its own.
    const QString who =
        conflict.changedBy.isEmpty()
            ? QString()
            : QStringLiteral(" (%1, %2)").arg(conflict.changedBy, conflict.changedAt);
    return conflict.goneOnServer
               ? QStringLiteral("Запись удалена на другом рабочем месте%1").arg(who)
               : QStringLiteral("Запись изменена на другом рабочем месте%1").arg(who);
}

QString importedBeforeText(const DatabaseFailure& failure) {
    // The three values go in by one call, so a file name that happens to hold «%2» is shown as it
    // is written.
    return QStringLiteral("Файл «%1» уже импортирован в базу (%2, пользователь %3): ничего не "
                          "импортировано.")
        .arg(failure.path, failure.when, failure.who);
}

} // namespace messages
