// The wording of every failure the operator can read, in one table: the
// layers' own tests check what failed (a kind and its data), this checks
// how the catalogue says it.
#include "FailureMessages.h"
#include "NoticeMessages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace {

using Kind = FileFailure::Kind;

// The error is an errno value, and 0 stands for no system error: SaveFailed with ENOSPC explains
// the full disk, with 0 it ends after the file's name. The file kind is one of the S_IF constants
// and matters only to the kinds that refuse something other than a regular file. All failures
// start with the same path; a case that needs another one replaces it.
FileFailure failureOf(Kind kind, int error = 0, mode_t fileKind = 0) {
    FileFailure failure;
    failure.kind = kind;
    failure.path = QStringLiteral("/a/Gift.txt");
    failure.error = error;
    failure.fileKind = fileKind;
    return failure;
}

// The system's own words as this machine's locale gives them, which the
// message quotes after its Russian explanation.
QString systemWords(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// One row: the call that makes a text and the text expected of it. The call waits until the test
// runs, so the rows can go through different functions, whatever these take, and still share one
// test. The name ends up in the test's name and must be unique, of letters, digits and
// underscores.
struct Wording {
    std::string name;
    std::function<QString()> worded;
    QString expected;
    // Only ofFile fills this in. Rows for exceptions, waiting, other windows and characters leave
    // it empty, and the check for completeness passes over them.
    std::optional<Kind> kind = std::nullopt; // the kind the case words, if it is a file's
};

// GoogleTest calls this to describe the row of a failed case; the name says more than the bytes of
// the struct, which it would print otherwise.
void PrintTo(const Wording& c, std::ostream* out) { *out << c.name; }

// The failure is copied into the lambda because the reference may point to a temporary or to a
// local of wordings(), and both are gone when the test runs. The row's kind comes from the same
// failure it words.
Wording ofFile(std::string name, const FileFailure& failure, QString expected) {
    const Kind kind = failure.kind;
    return {std::move(name), [failure] { return messages::fileFailureText(failure); },
            std::move(expected), kind};
}

// A template, so that the exception is copied with its full type. Taken as a std::exception by
// value it would be sliced, and failureText, which chooses the words by the type, could no longer
// tell a bad_alloc from a system_error. The row gets no kind, even for a FileError.
template <class Failure> Wording ofException(std::string name, Failure failure, QString expected) {
    return {std::move(name), [failure] { return messages::failureText(failure); },
            std::move(expected)};
}

// Called once for the suite and once for the completeness check, and builds the same rows both
// times. Failures with more than a path, an error and a file kind are prepared first; the rest are
// made inside their rows.
std::vector<Wording> wordings() {
    FileFailure tooLarge = failureOf(Kind::TooLargeForMemory);
    tooLarge.path = QStringLiteral("/a/Delivery.txt");
    // 5 << 29 is 2684354560 bytes, which is 2.5 times 2^30 and reads «2,5 ГБ». It does not fit a
    // 32-bit int, hence the cast before the shift. The memory available, 256 << 20, is a quarter
    // of 2^30 and reads «0,3 ГБ»: one decimal, rounded up, with a comma.
    tooLarge.needed = std::uint64_t(5) << 29; // 2.5 GiB
    tooLarge.available = std::uint64_t(256) << 20;
    // The path stays the file being saved, and the other path is the journal that could not be
    // written. The message names both, and the system's error belongs to the journal.
    FileFailure journal = failureOf(Kind::JournalNotWritten, ENOSPC);
    journal.otherPath = QStringLiteral("/a/.Gift.txt.journal");
    // What the other path means depends on the kind: here it is the folder that was not found, in
    // the next failure the file that turned out to be the same one.
    FileFailure folderMissing = failureOf(Kind::SaveFolderMissing);
    folderMissing.otherPath = QStringLiteral("/a");
    FileFailure sameFile = failureOf(Kind::SaveSameFileAs);
    sameFile.otherPath = QStringLiteral("/a/Discount.txt");
    // The line is printed as given, «(строка 4)». The row ChangedSinceLoadAtALineNotKnown leaves
    // it at its default, and the parentheses must then be gone altogether.
    FileFailure changedLine = failureOf(Kind::ChangedSinceLoad);
    changedLine.line = 4;
    // The message needs all of these: the category's index (0 reads «С доставкой»), the record's
    // text, the character and the encoding's name. The character is a code point, so it can be
    // shown both as itself and as U+00FC.
    FileFailure unencodable = failureOf(Kind::Unencodable);
    unencodable.path = QStringLiteral("/a/Delivery.txt");
    unencodable.category = 0;
    unencodable.record = QStringLiteral("Müller");
    // For this kind the number is that of an unsaved record, «несохранённая запись № 2», and not a
    // line of the file as in ChangedSinceLoad.
    unencodable.line = 2;
    unencodable.character = U'ü';
    unencodable.encoding = QStringLiteral("Windows-1251");
    FileFailure unencodableChange = unencodable;
    // Zero means that the record is not a new one but a changed line, so the part about an unsaved
    // record drops out and the rest of the sentence stays the same.
    unencodableChange.line = 0;
    // Setting a record's category and file puts a sentence about that record before the usual text
    // of the failure. Category 3 reads «С подарком», and the file is given here by its name alone,
    // while the second sentence keeps the full path.
    FileFailure recordSave = failureOf(Kind::SaveNotRegularFile, 0, S_IFDIR);
    recordSave.recordCategory = 3;
    recordSave.recordFile = QStringLiteral("Gift.txt");
    // A named pipe in the place of the presence file. The text is the usual one for a pipe
    // followed by what it means for other windows, so it differs from a NotRegularFile of the same
    // type.
    FileFailure presence = failureOf(Kind::PresenceNotRegularFile, 0, S_IFIFO);
    presence.path = QStringLiteral("/a/.appliance-records.open");
    // The system's words enter an expected text while the table is built, but enter the message
    // only when the test runs. Both must see the same locale, so nothing may change it in between.
    // The rows for NotRegularFile differ only in the S_IF constant, which decides both the noun
    // and the advice.
    return {
        ofFile("Missing", failureOf(Kind::Missing), "Файл «/a/Gift.txt»: файл не найден."),
        ofFile("NotRegularFileDirectory", failureOf(Kind::NotRegularFile, 0, S_IFDIR),
               "Файл «/a/Gift.txt»: это папка, а не файл; переименуйте или уберите её."),
        ofFile("NotRegularFileFifo", failureOf(Kind::NotRegularFile, 0, S_IFIFO),
               "Файл «/a/Gift.txt»: это именованный канал, а не обычный файл; удалите его."),
        ofFile("NotRegularFileLink", failureOf(Kind::NotRegularFile, 0, S_IFLNK),
               "Файл «/a/Gift.txt»: это символическая ссылка, а не обычный файл: программа не "
               "пишет и не читает через ссылки в папке файлов; поставьте на её место сам файл."),
        ofFile("NotRegularFileDevice", failureOf(Kind::NotRegularFile, 0, S_IFCHR),
               "Файл «/a/Gift.txt»: это устройство, а не обычный файл; уберите его из папки."),
        ofFile("OpenFailed", failureOf(Kind::OpenFailed, EACCES),
               "Файл «/a/Gift.txt»: не удалось открыть: нет прав доступа (" + systemWords(EACCES) +
                   ")."),
        ofFile("InspectFailed", failureOf(Kind::InspectFailed, ESTALE),
               "Файл «/a/Gift.txt»: не удалось узнать его размер: сетевой файл больше "
               "недоступен (" +
                   systemWords(ESTALE) + ")."),
        ofFile("ReadFailed", failureOf(Kind::ReadFailed, EIO),
               "Файл «/a/Gift.txt»: ошибка чтения: ошибка ввода-вывода (возможно, неисправен "
               "диск или потеряна связь с сетевой папкой) (" +
                   systemWords(EIO) + ")."),
        ofFile("LockFailed", failureOf(Kind::LockFailed, EINVAL),
               "Не удалось заблокировать файл «/a/Gift.txt»: недопустимая операция для этого "
               "файла (" +
                   systemWords(EINVAL) + ")."),
        ofFile("TooLargeForMemory", tooLarge,
               "Файл «/a/Delivery.txt» слишком велик для памяти этого компьютера: нужно около "
               "2,5 ГБ, свободно 0,3 ГБ. Закройте другие программы или разделите файл на части."),
        ofFile("CutWhileReading", failureOf(Kind::CutWhileReading),
               "Файл «/a/Gift.txt» укоротила другая программа, пока он читался. Загрузите файлы "
               "заново."),
        ofFile("RefreshReadFailed", failureOf(Kind::RefreshReadFailed, EACCES),
               "Не удалось прочитать файл «/a/Gift.txt»: нет прав доступа (" + systemWords(EACCES) +
                   ")."),
        ofFile("ChangedWhileReading", failureOf(Kind::ChangedWhileReading),
               "Файл «/a/Gift.txt» изменился, пока его читали. Загрузите файлы ещё раз."),
        ofFile("JournalNotWritten", journal,
               "Не удалось сохранить файл «/a/Gift.txt»: не удалось записать журнал сохранения "
               "«/a/.Gift.txt.journal»: на диске не осталось места (" +
                   systemWords(ENOSPC) + ")."),
        ofFile("SettleFailed", failureOf(Kind::SettleFailed, EROFS),
               "Не удалось восстановить файл «/a/Gift.txt» после прерванного сохранения: диск "
               "доступен только для чтения (" +
                   systemWords(EROFS) + ")."),
        ofFile("SaveFailed", failureOf(Kind::SaveFailed, ENOSPC),
               "Не удалось сохранить файл «/a/Gift.txt»: на диске не осталось места (" +
                   systemWords(ENOSPC) + ")."),
        ofFile("SaveFailedWithoutAnError", failureOf(Kind::SaveFailed),
               "Не удалось сохранить файл «/a/Gift.txt»."),
        ofFile("SaveNotRegularFile", failureOf(Kind::SaveNotRegularFile, 0, S_IFDIR),
               "Не удалось сохранить файл «/a/Gift.txt»: это папка, а не файл; переименуйте или "
               "уберите её."),
        ofFile("SaveFolderMissing", folderMissing,
               "Не удалось сохранить файл «/a/Gift.txt»: папка «/a» не найдена."),
        ofFile("SaveMissingWithChanges", failureOf(Kind::SaveMissingWithChanges),
               "Не удалось сохранить файл «/a/Gift.txt»: файл не найден, а в нём нужно изменить "
               "строки загруженных записей."),
        ofFile("SaveSameFileAs", sameFile,
               "Не удалось сохранить файл «/a/Gift.txt»: это тот же файл, что и "
               "«/a/Discount.txt»."),
        ofFile("SaveLeftPartOfLines", failureOf(Kind::SaveLeftPartOfLines, EIO),
               "Не удалось сохранить файл «/a/Gift.txt»: ошибка ввода-вывода (возможно, "
               "неисправен диск или потеряна связь с сетевой папкой) (" +
                   systemWords(EIO) + "); в конце файла могла остаться часть новых строк."),
        ofFile("SaveLeftToTheJournal", failureOf(Kind::SaveLeftToTheJournal, EDQUOT),
               "Не удалось сохранить файл «/a/Gift.txt»: исчерпана дисковая квота пользователя (" +
                   systemWords(EDQUOT) +
                   "); файл будет дописан при следующей загрузке или сохранении."),
        ofFile("ChangedSinceLoad", changedLine,
               "Файл «/a/Gift.txt» изменён другой программой после загрузки (строка 4). "
               "Загрузите файлы заново."),
        ofFile("ChangedSinceLoadAtALineNotKnown", failureOf(Kind::ChangedSinceLoad),
               "Файл «/a/Gift.txt» изменён другой программой после загрузки. Загрузите файлы "
               "заново."),
        ofFile("Unencodable", unencodable,
               "Не удалось сохранить файл «/a/Delivery.txt»: в записи «Müller» категории «С "
               "доставкой» (несохранённая запись № 2) есть знак «ü» (U+00FC), которого нет в "
               "кодировке файла (Windows-1251). Замените этот знак и сохраните снова."),
        ofFile("UnencodableInAChangedLine", unencodableChange,
               "Не удалось сохранить файл «/a/Delivery.txt»: в записи «Müller» категории «С "
               "доставкой» есть знак «ü» (U+00FC), которого нет в кодировке файла "
               "(Windows-1251). Замените этот знак и сохраните снова."),
        ofException("SaveErrorByEachOfItsFailures",
                    SaveError({failureOf(Kind::Missing), sameFile}, {}),
                    "Файл «/a/Gift.txt»: файл не найден.\nНе удалось сохранить файл "
                    "«/a/Gift.txt»: это тот же файл, что и «/a/Discount.txt»."),
        ofFile("PresenceNotRegularFile", presence,
               "Файл «/a/.appliance-records.open»: это именованный канал, а не обычный файл; "
               "удалите его. Другие окна программы не узнают, что эта папка открыта здесь; удалите "
               "его, программа создаст его заново."),
        ofFile("RecordSaveOfAnyKind", recordSave,
               "Запись категории «С подарком» не сохранена в «Gift.txt». Не удалось сохранить "
               "файл «/a/Gift.txt»: это папка, а не файл; переименуйте или уберите её."),
        // What a command threw, by its type.
        ofException("FileErrorByItsData", FileError(failureOf(Kind::Missing)),
                    "Файл «/a/Gift.txt»: файл не найден."),
        ofException("ProgramsOwnTextAsItIs",
                    std::runtime_error("Не удалось сохранить файл «/a/Gift.txt»: диск заполнен."),
                    "Не удалось сохранить файл «/a/Gift.txt»: диск заполнен."),
        ofException("LibrarysTextAfterARussianExplanation",
                    std::length_error("basic_string::_M_create"),
                    "Команда не выполнена: система сообщила об ошибке. Её сообщение: "
                    "«basic_string::_M_create»."),
        ofException("SystemErrorAfterARussianExplanation",
                    std::system_error(std::make_error_code(std::errc::permission_denied), "open"),
                    "Команда не выполнена: система сообщила об ошибке. Её сообщение: «open: " +
                        QString::fromStdString(
                            std::make_error_code(std::errc::permission_denied).message()) +
                        "»."),
        ofException("OutOfMemory", std::bad_alloc(), "Не хватило памяти, команда не выполнена."),
        ofException(
            "OutOfThreads",
            std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)),
            "Не хватило памяти или потоков системы, команда не выполнена."),
        {"Unknown", [] { return messages::unknownFailureText(); }, "Неизвестная ошибка."},
        // A command that waits, and a second window's notice.
        {"WaitingForAFilesLockHeldByAWindowWeKnow",
         [] {
             // Both names are given, so both are told. The sentence still says «возможно», because
             // the holder is only presumed to be that window.
             WorkWait wait;
             wait.file = QStringLiteral("Delivery.txt");
             wait.holderKnown = true;
             wait.holderUser = QStringLiteral("kassa2");
             wait.holderHost = QStringLiteral("sklad");
             return messages::waitingText(wait);
         },
         "Файл «Delivery.txt» занят другим окном программы или другой программой (возможно, "
         "пользователь kassa2, компьютер sklad). Ожидание… «Отмена» прекращает ожидание."},
        {"WaitingForAFilesLockHeldByAWindowThatLeftItsNamesOut",
         [] {
             // The holder is known but its user and host are empty: the parentheses stay, and each
             // missing name reads as unknown. An empty string must not leave a gap in the
             // sentence.
             WorkWait wait;
             wait.file = QStringLiteral("Gift.txt");
             wait.holderKnown = true;
             return messages::waitingText(wait);
         },
         "Файл «Gift.txt» занят другим окном программы или другой программой (возможно, "
         "пользователь неизвестен, компьютер неизвестен). Ожидание… «Отмена» прекращает "
         "ожидание."},
        {"WaitingForAFilesLockHeldByAnotherProgram",
         [] {
             // The holder is not marked as known, so the parentheses are left out entirely; that
             // differs from a known holder without names.
             WorkWait wait;
             wait.file = QStringLiteral("Gift.txt");
             return messages::waitingText(wait);
         },
         "Файл «Gift.txt» занят другим окном программы или другой программой. Ожидание… "
         "«Отмена» прекращает ожидание."},
        {"OtherWindowHasTheFolderOpen",
         [] {
             // The time is written out with the month as a word: 8 March 2026, 9:05 reads «8 марта
             // 2026, 09:05», the day without a leading zero and the hour with one. The row after
             // this one passes an empty OtherWindow, where the user, the host and the time each
             // fall back to words of their own.
             OtherWindow other;
             other.user = QStringLiteral("kassa2");
             other.host = QStringLiteral("sklad");
             other.since = QDateTime(QDate(2026, 3, 8), QTime(9, 5));
             return messages::otherWindowText(other);
         },
         "Эти файлы уже открыты в другом окне программы (пользователь kassa2, компьютер sklad, с "
         "8 марта 2026, 09:05). Можно продолжать: сохранения обоих окон не мешают друг другу, но "
         "записи, добавленные в другом окне, появятся здесь только после загрузки."},
        {"OtherWindowThatSaysNothingOfItself",
         [] { return messages::otherWindowText(OtherWindow{}); },
         "Эти файлы уже открыты в другом окне программы (пользователь неизвестен, компьютер "
         "неизвестен, с неизвестно когда). Можно продолжать: сохранения обоих окон не мешают друг "
         "другу, но записи, добавленные в другом окне, появятся здесь только после загрузки."},
        // A character a message names.
        {"Character", [] { return messages::characterText(U'ü'); }, "знак «ü» (U+00FC)"},
        {"CharacterInTheGenitive", [] { return messages::characterText(U'×', true); },
         "знака «×» (U+00D7)"},
        {"CharacterBeyondTheBasicPlane", [] { return messages::characterText(U'😀'); },
         "знак «😀» (U+1F600)"},
        {"CharacterThatDoesNotPrint", [] { return messages::characterText(U'\a'); }, "знак U+0007"},
        {"LoneSurrogate", [] { return messages::characterText(0xDC01); },
         "непарный суррогат U+DC01"},
        {"LoneSurrogateInTheGenitive", [] { return messages::characterText(0xDC01, true); },
         "непарного суррогата U+DC01"},
    };
}

// Has no members: the row is all a case needs, and no case leaves anything behind for the next.
class FailureWording : public ::testing::TestWithParam<Wording> {};

// Makes the text now and compares it as UTF-8, so that a failure prints both sentences in a form
// GoogleTest can show.
TEST_P(FailureWording, ReadsAsTheOperatorIsToReadIt) {
    EXPECT_EQ(GetParam().worded().toStdString(), GetParam().expected.toStdString());
}

// Names the cases after their rows, so a single wording can be run by its name and keeps that name
// when the table grows.
INSTANTIATE_TEST_SUITE_P(Table, FailureWording, ::testing::ValuesIn(wordings()),
                         [](const auto& info) { return info.param.name; });

// A kind added to the file layer gets its wording, and its line in the table.
TEST(FailureWordingTable, HasEveryKindOfFileFailure) {
    // Repeated kinds fall together here: NotRegularFile has four rows and counts once. The test
    // asks whether a kind is worded at all, not how often.
    std::set<Kind> worded;
    for (const Wording& c : wordings()) {
        if (c.kind)
            worded.insert(*c.kind);
    }
    // Relies on the kinds being numbered from 0 without gaps, with PresenceNotRegularFile at the
    // end. A kind added behind it is reached only after this bound names the new last kind.
    for (int k = 0; k <= int(Kind::PresenceNotRegularFile); ++k)
        EXPECT_EQ(worded.count(Kind(k)), 1u) << kindName(Kind(k)) << " is not in the table";
}

// What settling a journal found and did, as the load's summary and the
// start tell it.
using NoteKind = JournalNote::Kind;
using Refusal = JournalNote::Refusal;

// Holds the note itself and not a call, since a single function words all of these; the suite and
// the completeness check both read the note's fields.
struct NoteWording {
    std::string name;
    JournalNote note;
    QString expected;
};

// Gives a failed case the row's name in GoogleTest's output.
void PrintTo(const NoteWording& c, std::ostream* out) { *out << c.name; }

// The number of records matters to the batch kinds, whose texts count them, and decides the
// Russian ending: 1 запись, 2 записи, 5 записей. The refusal, the error and the names keep their
// defaults, to be set by the cases that need them.
JournalNote noteOf(NoteKind kind, std::size_t records = 0) {
    JournalNote note;
    note.kind = kind;
    note.records = records;
    return note;
}

// A refusal's text names the journal that was not accepted and the folder where the journals go
// from then on, so both paths are set for every refusal. What belongs to one reason only, such as
// an errno or an owner, is added by noteWordings().
JournalNote refusedFor(Refusal why) {
    JournalNote note = noteOf(NoteKind::Refused);
    note.refusal = why;
    note.journal = QStringLiteral("/a/.Gift.txt.journal");
    note.stateFolder = QStringLiteral("/home/k/.local/state/ru.applianceshop.Records");
    return note;
}

// Surrounds a reason with the sentences that all refusals share, so the rows spell out only what
// differs. The reason goes between a colon and a full stop, and therefore starts in lower case and
// has no stop of its own.
QString refusedBecause(const QString& why) {
    return "Журнал сохранения «/a/.Gift.txt.journal» не принят: " + why +
           ". Файл «/a/Gift.txt» оставлен как есть, сохранения в него идут с журналом в папке "
           "/home/k/.local/state/ru.applianceshop.Records. Если этот журнал оставила не эта "
           "программа, удалите его.";
}

// Prepares the notes that carry extra data, then lists one row for each outcome. Like the other
// table it is built anew on each call, and its rows own their notes.
std::vector<NoteWording> noteWordings() {
    // NotOpened and NotInspected are the two refusals here that come from a failed system call, so
    // they carry an errno. Its explanation and the system's words become the reason.
    JournalNote notOpened = refusedFor(Refusal::NotOpened);
    notOpened.error = EACCES;
    JournalNote notInspected = refusedFor(Refusal::NotInspected);
    notInspected.error = EIO;
    // The type of the thing found instead of a journal. The reason is worded exactly like the one
    // for a data file that is a link, so a change to that wording shows in both tables.
    JournalNote link = refusedFor(Refusal::NotRegularFile);
    link.fileKind = S_IFLNK;
    JournalNote foreign = refusedFor(Refusal::ForeignOwner);
    foreign.owner = QStringLiteral("bob");
    // This category is shown as its bare number, «категория 4», and not by its name as in the
    // texts for saved records.
    JournalNote otherCategory = refusedFor(Refusal::OtherCategory);
    otherCategory.otherCategory = 4;
    // Not a refusal, so refusedFor is not used: the journal could not be deleted, the error says
    // why, and the owner is named as the one who can delete it.
    JournalNote notRemoved = noteOf(NoteKind::NotRemoved);
    notRemoved.journal = QStringLiteral("/a/.Gift.txt.journal");
    notRemoved.error = EPERM;
    notRemoved.owner = QStringLiteral("bob");
    // The rows whose names start with Refused share one kind and differ in the refusal; the others
    // have a kind of their own. RewriteKept and BatchKept differ only in the count of records,
    // which a rewrite's text leaves out.
    return {
        {"BatchKept", noteOf(NoteKind::BatchKept, 2),
         "Прерванное сохранение в файл «/a/Gift.txt» было записано полностью (2 записи) и "
         "оставлено."},
        {"RewriteKept", noteOf(NoteKind::RewriteKept),
         "Прерванное сохранение в файл «/a/Gift.txt» было записано полностью и оставлено."},
        {"RewriteFinished", noteOf(NoteKind::RewriteFinished),
         "Прерванное сохранение в файл «/a/Gift.txt» завершено: файл переписан так, как его "
         "начали переписывать."},
        {"NothingWritten", noteOf(NoteKind::NothingWritten),
         "Прерванное сохранение в файл «/a/Gift.txt» не успело ничего записать; файл не "
         "изменён."},
        {"BatchCutBack", noteOf(NoteKind::BatchCutBack, 5),
         "Прерванное сохранение в файл «/a/Gift.txt» записало только часть строк; они удалены, "
         "файл снова такой, каким был до него. Записи (5 записей) не сохранены."},
        {"FileReplaced", noteOf(NoteKind::FileReplaced),
         "Файл «/a/Gift.txt» заменён после прерванного сохранения; его содержимое оставлено как "
         "есть."},
        {"ChangedSince", noteOf(NoteKind::ChangedSince),
         "Файл «/a/Gift.txt» изменён после прерванного сохранения; его содержимое оставлено как "
         "есть."},
        {"ChangedByOther", noteOf(NoteKind::ChangedByOther),
         "Файл «/a/Gift.txt» изменён другой программой после прерванного сохранения; его "
         "содержимое оставлено как есть."},
        {"RefusedNotOpened", notOpened,
         refusedBecause("нет прав доступа (" + systemWords(EACCES) + ")")},
        {"RefusedNotInspected", notInspected,
         refusedBecause("ошибка ввода-вывода (возможно, неисправен диск или потеряна связь с "
                        "сетевой папкой) (" +
                        systemWords(EIO) + ")")},
        {"RefusedNotRegularFile", link,
         refusedBecause("это символическая ссылка, а не обычный файл: программа не пишет и не "
                        "читает через ссылки в папке файлов; поставьте на её место сам файл")},
        {"RefusedForeignOwner", foreign,
         refusedBecause("его создал пользователь bob, которому сам файл менять нельзя")},
        {"RefusedTooLarge", refusedFor(Refusal::TooLarge),
         refusedBecause("он больше, чем может быть журнал этого файла")},
        {"RefusedNotANumber", refusedFor(Refusal::NotANumber),
         refusedBecause("в нём есть поле, которое не читается как число")},
        {"RefusedOtherCategory", otherCategory,
         refusedBecause("он записан не для этого файла (категория 4)")},
        {"RefusedMoreRecordsThanLines", refusedFor(Refusal::MoreRecordsThanLines),
         refusedBecause("в нём записей больше, чем строк")},
        {"RefusedSizeOutOfRange", refusedFor(Refusal::SizeOutOfRange),
         refusedBecause("размер файла в нём не сходится с самим файлом")},
        {"NotRemoved", notRemoved,
         "Журнал «/a/.Gift.txt.journal» не удалось удалить: действие запрещено (например, файл "
         "защищён от изменения) (" +
             systemWords(EPERM) +
             "). Программа больше не будет его применять; удалите его (это может сделать его "
             "владелец, bob)."},
    };
}

// Needs no members, since the row brings both the note and the text.
class JournalNoteWording : public ::testing::TestWithParam<NoteWording> {};

// The file's path is passed beside the note because a note does not hold it. It must be the one
// written into the expected texts and into refusedBecause.
TEST_P(JournalNoteWording, ReadsAsTheOperatorIsToReadIt) {
    EXPECT_EQ(
        messages::journalNoteText(QStringLiteral("/a/Gift.txt"), GetParam().note).toStdString(),
        GetParam().expected.toStdString());
}

// Takes the case names from the rows, which must therefore differ within this table; the suite's
// own name keeps them apart from those of the other table.
INSTANTIATE_TEST_SUITE_P(Table, JournalNoteWording, ::testing::ValuesIn(noteWordings()),
                         [](const auto& info) { return info.param.name; });

// Checks two enumerations over one table: what became of the journal, and why one was refused.
TEST(JournalNoteWordingTable, HasEveryKindAndEveryRefusal) {
    std::set<NoteKind> kinds;
    std::set<Refusal> refusals;
    for (const NoteWording& c : noteWordings()) {
        kinds.insert(c.note.kind);
        // Every note adds its refusal, also one that was not refused and holds the default value.
        refusals.insert(c.note.refusal);
    }
    // Needs the kinds to be numbered from 0 without gaps and NotRemoved to be the last. A missing
    // kind is reported by its technical text, made from an otherwise plain note.
    for (int k = 0; k <= int(NoteKind::NotRemoved); ++k)
        EXPECT_EQ(kinds.count(NoteKind(k)), 1u) << technicalText(noteOf(NoteKind(k))).toStdString();
    // The same walk over the refusals, up to SizeOutOfRange as the last one. The output gives the
    // number of a missing refusal, to be counted from 0 in the enumeration.
    for (int r = 0; r <= int(Refusal::SizeOutOfRange); ++r)
        EXPECT_EQ(refusals.count(Refusal(r)), 1u) << "refusal " << r << " is not in the table";
}

// A file's two journals (beside it and in the state folder) are told one
// after the other; a settle that failed says what failed instead.
TEST(SettledJournalWording, TellsEachNoteInTurnOrTheFailure) {
    // Two notes for one file, in the order they are to be told. Their sentences are joined by a
    // space on one line, and the file is named in both; the count of 1 also checks the singular «1
    // запись».
    SettledJournal settled;
    settled.fileName = QStringLiteral("/a/Gift.txt");
    settled.notes = {noteOf(NoteKind::BatchKept, 1), noteOf(NoteKind::NothingWritten)};
    EXPECT_EQ(messages::settledJournalText(settled).toStdString(),
              "Прерванное сохранение в файл «/a/Gift.txt» было записано полностью (1 запись) и "
              "оставлено. Прерванное сохранение в файл «/a/Gift.txt» не успело ничего записать; "
              "файл не изменён.");
    // No notes, only a failure. The text must be exactly that of the failure, without an
    // introduction; its sentence is already spelled out in the SettleFailed row, so it is not
    // repeated here but made by fileFailureText.
    SettledJournal failed;
    failed.fileName = QStringLiteral("/a/Gift.txt");
    failed.failure = failureOf(Kind::SettleFailed, EROFS);
    EXPECT_EQ(messages::settledJournalText(failed),
              messages::fileFailureText(failureOf(Kind::SettleFailed, EROFS)));
    // Each journal gets a line of its own, in the order given, and the message that was passed in
    // comes last, with no line break after it. The parts are taken from settledJournalText, so
    // only the joining is checked here.
    EXPECT_EQ(messages::withSettledJournals({settled, failed}, QStringLiteral("Загружено.")),
              messages::settledJournalText(settled) + u'\n' + messages::settledJournalText(failed) +
                  QStringLiteral("\nЗагружено."));
}

} // namespace
