// The wording of every failure of the database the operator can read, in
// one table: the database's own tests check what failed (a kind and its
// data, against a real server), this checks how the catalogue says it.
#include "DatabaseMessages.h"
#include "CategorySave.h"
#include "FailureMessages.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace {

using Kind = DatabaseFailure::Kind;
using Operation = DatabaseFailure::Operation;

// failureOf puts these words into the failures it builds, also where the sentence is not to quote
// them. An expected text that ends with them checks the quoting; one without them, such as
// NoMemory or SchemaMissing, checks that they stay out. The two spaces after the colon have to
// come through unchanged.
const QString serverSaid = QStringLiteral("FATAL:  something the server said");

// Fills in only what the cases have in common. The other fields keep their defaults, so a case
// sets just the data its sentence names. Without an operation the failure carries None, which
// reads as «Действие с базой данных не выполнено.» when a statement failed.
DatabaseFailure failureOf(Kind kind, Operation operation = Operation::None) {
    DatabaseFailure failure;
    failure.kind = kind;
    failure.operation = operation;
    failure.serverWords = serverSaid;
    return failure;
}

// The sentence every failed connection starts with.
const QString notConnected =
    QStringLiteral("Не удалось подключиться к базе данных. Проверьте, что сервер запущен и "
                   "доступен, а имя базы, пользователь и пароль верны.");

// One row of the table: a call that makes the text, and the text it has to make. The call is
// stored and runs only inside the test, so a wording that throws fails its own case and not the
// building of the table. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores.
struct Wording {
    std::string name;
    std::function<QString()> worded;
    QString expected;
    // Read only by HasEveryKindOfDatabaseFailure. Rows written out with three values leave it
    // empty and so do not count there, even when the failure behind them has a kind.
    std::optional<Kind> kind = std::nullopt; // the kind the case words
};

// GoogleTest finds this by argument lookup and prints the row's name when a case fails; without it
// the struct would be shown as raw bytes.
void PrintTo(const Wording& c, std::ostream* out) { *out << c.name; }

// The lambda holds its own copy of the failure, because the locals of wordings() are gone by the
// time the test calls it. The kind is taken from that same failure, so the row cannot claim to
// cover a kind other than the one it words.
Wording of(std::string name, const DatabaseFailure& failure, QString expected) {
    return {std::move(name), [failure] { return messages::databaseFailureText(failure); },
            std::move(expected), failure.kind};
}

// The position counts from zero while the message counts from one: position 4 reads «запись 5».
// With no user and no time given, the sentence has no parentheses after it. The category is an
// index too: 0 reads «С доставкой», 1 «Без доставки», 5 «На ремонт».
RecordConflictNote conflictOf(int category, std::size_t position, bool gone, const QString& by = {},
                              const QString& at = {}) {
    return {category, position, gone, by, at};
}

// Builds the whole table afresh on each call. Both the parameterized suite and the check for
// completeness call it, so it must not depend on anything that changes between the two. The
// failures that need more than a kind and an operation are prepared first, then the rows are
// listed.
std::vector<Wording> wordings() {
    DatabaseFailure unreadable = failureOf(Kind::ConnectionStringUnreadable);
    unreadable.reason = QStringLiteral("missing \"=\" after \"shop\"");
    DatabaseFailure wrongDatabase = failureOf(Kind::WrongDatabase);
    wrongDatabase.database = QStringLiteral("shop2");
    DatabaseFailure noPasswordFile = failureOf(Kind::PasswordNeeded);
    noPasswordFile.path = QStringLiteral("/home/kassa/.pgpass");
    // Copied from the case before to keep its path: the three password failures name the same file
    // and differ only in kind, so a difference between their texts comes from the kind alone.
    DatabaseFailure openPasswordFile = noPasswordFile;
    openPasswordFile.kind = Kind::PasswordFileOpenToOthers;
    DatabaseFailure noLine = noPasswordFile;
    noLine.kind = Kind::PasswordNotInFile;
    // The two versions differ so that a swap shows: the text must give 1 as the version of the
    // tables and 2 as the program's. The newer case uses 7 and 1 for the same reason, and its
    // advice is to update the program, not the tables.
    DatabaseFailure older = failureOf(Kind::SchemaOlder);
    older.installed = 1;
    older.known = 2;
    DatabaseFailure newer = failureOf(Kind::SchemaNewer);
    newer.installed = 7;
    newer.known = 1;
    // The row is not set here, so the message names the field and the category but no record.
    // Category 3 reads «С подарком».
    DatabaseFailure textInField = failureOf(Kind::TextRefused, Operation::RecordsRefused);
    textInField.category = 3;
    textInField.field = QStringLiteral("Название");
    DatabaseFailure textInRow = textInField;
    // This number is printed as it is: 5 reads «записи № 5». It is not a zero-based position like
    // the one in a conflict, so nothing is added to it.
    textInRow.row = 5;
    // Two rows share this failure. databaseFailureText ends with the hint about --import-again,
    // while importedBeforeText stops after «ничего не импортировано». The time is a ready string
    // and is quoted unchanged.
    DatabaseFailure imported = failureOf(Kind::ImportedBefore);
    imported.path = QStringLiteral("/a/Gift.txt");
    imported.when = QStringLiteral("08.03.2026 09:05");
    imported.who = QStringLiteral("kassa2");
    DatabaseFailure folder = failureOf(Kind::FolderMissing);
    folder.path = QStringLiteral("/a/b");
    DatabaseFailure empty = failureOf(Kind::NoCategoryFiles);
    empty.path = QStringLiteral("/a/b");
    DatabaseFailure notWritten = failureOf(Kind::FileNotWritten);
    notWritten.path = QStringLiteral("/a/Gift.txt");
    notWritten.reason = QStringLiteral("No space left on device");
    // One changed record with a user and a time, and one removed record without them, so a single
    // message shows both forms of the line. The heading counts both: 2.
    DatabaseFailure conflicts = failureOf(Kind::SaveConflicts);
    conflicts.conflicts = {
        conflictOf(0, 4, false, QStringLiteral("kassa2"), QStringLiteral("12:03")),
        conflictOf(5, 0, true)};
    // Twelve conflicts, two more than the message lists. Positions 0 to 11 would read as records 1
    // to 12; the heading must say 12 although the lines end at record 10.
    DatabaseFailure manyConflicts = failureOf(Kind::SaveConflicts);
    for (std::size_t n = 0; n < 12; ++n)
        manyConflicts.conflicts.push_back(conflictOf(1, n, false));
    // The expected text is put together here because its ten lines differ only in the number. It
    // starts with the heading, which has no line break of its own.
    QString tenListed = QStringLiteral("Не сохранено записей, изменённых и здесь, и на другом "
                                       "рабочем месте: 12. Сохраните ещё раз, чтобы для каждой "
                                       "выбрать, какую оставить.");
    // Counts from 1 because these are the numbers the operator reads, one more than the positions
    // above. The line break comes before each line, so the text ends with a full stop and not with
    // an empty line.
    for (int n = 1; n <= 10; ++n)
        tenListed += QStringLiteral("\n«Без доставки», запись %1: Запись изменена на другом "
                                    "рабочем месте.")
                         .arg(n);
    // Starts with a space and ends with its own full stop, so it can be added straight after a
    // finished sentence. Rows for failures that did not come from a server's answer, such as
    // FolderMissing, do without it.
    const QString said = QStringLiteral(" (сервер ответил: %1)").arg(serverSaid);
    // Several rows may word one kind: StatementFailed has four, which differ in the operation and
    // so in the first sentence. The order of the rows does not matter to the tests; the names must
    // differ.
    return {
        // Connecting.
        of("NoMemory", failureOf(Kind::NoMemory), "Нет памяти для подключения к базе данных."),
        of("ConnectionStringUnreadable", unreadable,
           "Строка подключения к базе данных не разобрана: missing \"=\" after \"shop\". Пример "
           "верной строки: «host=server1 dbname=shop user=kassa2»."),
        of("ServerDown", failureOf(Kind::ServerDown),
           notConnected +
               " Сервер не отвечает: проверьте, что он запущен, а адрес и порт в строке "
               "подключения верны." +
               said),
        of("LoginRefused", failureOf(Kind::LoginRefused),
           notConnected +
               " Сервер отказал во входе: проверьте пользователя и пароль; если они верны, вход "
               "этому пользователю разрешает администратор сервера." +
               said),
        of("WrongDatabase", wrongDatabase,
           notConnected + " На сервере нет базы «shop2»: проверьте её имя в строке подключения." +
               said),
        of("PasswordNeeded", noPasswordFile,
           notConnected +
               " Сервер требует пароль: запишите его в /home/kassa/.pgpass "
               "(«сервер:5432:база:пользователь:пароль», права 0600)." +
               said),
        of("PasswordFileOpenToOthers", openPasswordFile,
           notConnected +
               " Сервер требует пароль, а файл паролей /home/kassa/.pgpass могут читать группа "
               "или другие пользователи, поэтому libpq его не читает. Выполните «chmod 600 "
               "/home/kassa/.pgpass»." +
               said),
        of("PasswordNotInFile", noLine,
           notConnected +
               " Сервер требует пароль, а в /home/kassa/.pgpass нет строки для этого сервера, "
               "базы и пользователя." +
               said),
        // The database itself.
        of("NotUtf8", failureOf(Kind::NotUtf8),
           "База данных создана не в кодировке UTF-8, а записи в ней должны хранить любые "
           "буквы. Создайте базу заново: «createdb -E UTF8 -T template0 shop»."),
        of("SchemaMissing", failureOf(Kind::SchemaMissing),
           "В базе данных нет таблиц записей. Создайте их командой «appliance-records --database "
           "… --create-schema» или файлом appliance-records-schema.sql."),
        of("SchemaOlder", older,
           "Таблицы записей в базе данных версии 1, а эта программа работает с версией 2. "
           "Обновите их командой «appliance-records --database … --create-schema»: записи в них "
           "сохранятся."),
        of("SchemaNewer", newer,
           "Таблицы записей в базе данных версии 7, а эта программа знает версию 1. Обновите "
           "программу на этом компьютере."),
        // A statement: what was being done, what the refusal means, the
        // server's words.
        of("TextRefused", failureOf(Kind::TextRefused, Operation::Query),
           "Запрос к базе данных не выполнен. Текст не может содержать «;» и переносы строк." +
               said),
        of("TextRefusedInAFieldKnown", textInField,
           "Записи не приняты базой данных. Текст не может содержать «;» и переносы строк: "
           "исправьте поле «Название» в категории «С подарком»." +
               said),
        of("TextRefusedInACopysRow", textInRow,
           "Записи не приняты базой данных. Текст не может содержать «;» и переносы строк: "
           "исправьте поле «Название» записи № 5 в категории «С подарком»." +
               said),
        of("NotAllowed", failureOf(Kind::NotAllowed, Operation::SendStatements),
           "Запросы к базе данных не отправлены. У пользователя базы нет права на это: "
           "обратитесь к администратору сервера." +
               said),
        of("TablesMissing", failureOf(Kind::TablesMissing, Operation::StartReading),
           "Чтение из базы данных не начато. В базе нет таблиц записей: создайте их командой "
           "«appliance-records --database … --create-schema»." +
               said),
        of("ConnectionLost", failureOf(Kind::ConnectionLost, Operation::ReceiveAnswer),
           "Ответ базы данных не получен. Связь с сервером потеряна: ничего из этой операции не "
           "сохранено, повторите её после подключения." +
               said),
        of("TimedOut", failureOf(Kind::TimedOut, Operation::StartWriting),
           "Запись в базу данных не начата. Сервер не дождался ответа или освобождения "
           "таблицы: ничего из этой операции не сохранено, повторите её немного позже." +
               said),
        of("StatementFailed", failureOf(Kind::StatementFailed, Operation::ReadRecords),
           "Записи не прочитаны из базы данных." + said),
        of("StatementFailedSendingRecords",
           failureOf(Kind::StatementFailed, Operation::SendRecords),
           "Записи не переданы в базу данных." + said),
        of("StatementFailedSettingTheEncoding",
           failureOf(Kind::StatementFailed, Operation::SetEncoding),
           "Кодировка подключения не установлена." + said),
        of("ConnectionLostReceivingChanges",
           failureOf(Kind::ConnectionLost, Operation::ReceiveChanges),
           "Изменения с других рабочих мест не получены. Связь с сервером потеряна: ничего из "
           "этой операции не сохранено, повторите её после подключения." +
               said),
        of("StatementFailedDoingNothingKnown", failureOf(Kind::StatementFailed),
           "Действие с базой данных не выполнено." + said),
        // Import and export.
        of("ImportedBefore", imported,
           "Файл «/a/Gift.txt» уже импортирован в базу (08.03.2026 09:05, пользователь kassa2): "
           "ничего не импортировано. Чтобы добавить его записи ещё раз, запустите импорт с "
           "--import-again."),
        // The window asks whether to import again instead of naming the option.
        {"ImportedBeforeInTheWindow", [imported] { return messages::importedBeforeText(imported); },
         "Файл «/a/Gift.txt» уже импортирован в базу (08.03.2026 09:05, пользователь kassa2): "
         "ничего не импортировано."},
        of("FolderMissing", folder, "Папка «/a/b» не найдена."),
        of("NoCategoryFiles", empty, "В папке «/a/b» нет ни одного файла категорий."),
        of("FileNotWritten", notWritten, "Файл «/a/Gift.txt» не записан: No space left on device."),
        of("NoInsertTrigger", failureOf(Kind::NoInsertTrigger),
           "У таблицы записей в базе данных нет триггера уведомлений о новых записях: создайте "
           "таблицы заново командой «appliance-records --database … --create-schema»."),
        // A save's conflicts: one line per record, the first ten of them.
        of("SaveConflicts", conflicts,
           "Не сохранено записей, изменённых и здесь, и на другом рабочем месте: 2. Сохраните "
           "ещё раз, чтобы для каждой выбрать, какую оставить.\n«С доставкой», запись 5: Запись "
           "изменена на другом рабочем месте (kassa2, 12:03).\n«На ремонт», запись 1: Запись "
           "удалена на другом рабочем месте."),
        of("SaveConflictsBeyondTenAreCountedNotListed", manyConflicts, tenListed),
        // Through a command's failure, by its type.
        {"DatabaseErrorByItsData",
         [] { return messages::failureText(DatabaseError(failureOf(Kind::SchemaMissing))); },
         "В базе данных нет таблиц записей. Создайте их командой «appliance-records --database "
         "… --create-schema» или файлом appliance-records-schema.sql."},
        {"SaveErrorByItsCause",
         [conflicts] {
             // The conflicts go in as the cause of a SaveError, held by an exception pointer, with
             // an empty summary. The expected text is the same as in the SaveConflicts row, so the
             // wrapping must neither add a sentence nor lose a line.
             return messages::failureText(SaveError::causedBy(
                 std::make_exception_ptr(DatabaseError(conflicts)), SaveSummary()));
         },
         "Не сохранено записей, изменённых и здесь, и на другом рабочем месте: 2. Сохраните "
         "ещё раз, чтобы для каждой выбрать, какую оставить.\n«С доставкой», запись 5: Запись "
         "изменена на другом рабочем месте (kassa2, 12:03).\n«На ремонт», запись 1: Запись "
         "удалена на другом рабочем месте."},
        // What another workstation did to a record changed here.
        {"ServerChangeWithWhoAndWhen",
         [] {
             // This is the bare phrase, without the record's place and without a full stop; the
             // list of conflicts puts «С доставкой», запись 5: before it and the stop after it.
             // The category and position given here do not show in the text.
             return messages::serverChangeText(
                 conflictOf(0, 0, false, QStringLiteral("kassa2"), QStringLiteral("12:03")));
         },
         "Запись изменена на другом рабочем месте (kassa2, 12:03)"},
        {"ServerRemoval", [] { return messages::serverChangeText(conflictOf(0, 0, true)); },
         "Запись удалена на другом рабочем месте"},
    };
}

// Holds no state: a case needs nothing but its row, so the cases can run alone and in any order.
class DatabaseFailureWording : public ::testing::TestWithParam<Wording> {};

// The stored call runs here. Both sides are turned into UTF-8 strings, which GoogleTest can print,
// so a mismatch shows the two sentences.
TEST_P(DatabaseFailureWording, ReadsAsTheOperatorIsToReadIt) {
    EXPECT_EQ(GetParam().worded().toStdString(), GetParam().expected.toStdString());
}

// The last argument names a case after its row instead of its index, so a test filter keeps
// working when rows are added or moved. GoogleTest refuses a name that is repeated or has other
// characters than it allows.
INSTANTIATE_TEST_SUITE_P(Table, DatabaseFailureWording, ::testing::ValuesIn(wordings()),
                         [](const auto& info) { return info.param.name; });

// A kind added to the database layer gets its wording, and its line in the
// table.
TEST(DatabaseFailureWordingTable, HasEveryKindOfDatabaseFailure) {
    // A set, because a kind may have several rows; its count is then 1 for a kind with one row or
    // more and 0 for a kind with none.
    std::set<Kind> worded;
    for (const Wording& c : wordings()) {
        // Rows that go through another function carry no kind. ImportedBeforeInTheWindow, for
        // example, adds nothing here; ImportedBefore is covered by its own row made with of.
        if (c.kind)
            worded.insert(*c.kind);
    }
    // Walks the kinds by number, which needs them to run from 0 without gaps and NoInsertTrigger
    // to be the last. When a kind is put after it, this bound has to move to the new last one.
    for (int k = 0; k <= int(Kind::NoInsertTrigger); ++k)
        EXPECT_EQ(worded.count(Kind(k)), 1u) << kindName(Kind(k)) << " is not in the table";
}

// The log's line names the kind, what was being done, the place and the
// server's code and words, and no Russian of the catalogue's.
TEST(DatabaseFailureLog, IsATechnicalEnglishLine) {
    // failureOf supplies the server's words; the place and the code are set below, so that all
    // parts of the line are present at once.
    DatabaseFailure failure = failureOf(Kind::ConnectionLost, Operation::ReceiveAnswer);
    failure.place = QStringLiteral("host=/run/postgresql port=5432 dbname=shop user=kassa2");
    failure.sqlState = "57P01";
    const DatabaseError error(failure);
    // The whole line is compared, so the order and the separators count too: kind, operation,
    // place in parentheses, then the code and the server's words, each after a dash. The words
    // come last and unchanged, since they may hold any punctuation.
    EXPECT_EQ(std::string(error.what()),
              "ConnectionLost while receiving the answers (host=/run/postgresql port=5432 "
              "dbname=shop user=kassa2) - SQLSTATE 57P01 - server said: " +
                  serverSaid.toStdString());
}

} // namespace
