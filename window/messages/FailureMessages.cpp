/*
 * Turns the program's failures, and its notes on interrupted saves, into the Russian texts the
 * operator reads. failureText takes a caught exception, finds its type and hands file failures to
 * fileFailureText, failed saves to saveFailureText and database failures to databaseFailureText.
 * fileFailureText gets its sentence by kind from ofKind, which draws on the functions that word
 * error numbers, file modes and characters. saveFailureText and failureText call each other, as a
 * save may carry another exception as its cause. The journal functions word what became of
 * interrupted saves and can set it before another text. No state is kept between calls.
 */
#include "FailureMessages.h"

#include "CategoryInfo.h"
#include "DatabaseMessages.h"
#include "RussianCounts.h"

#include <QChar>
#include <QLocale>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <new>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace messages {

namespace {

using Kind = FileFailure::Kind;

// What an error number means, in words the operator reads, for the errors a
// file of the folder meets; any other by its number.
QString explanation(int error) {
    // The phrases start in lower case and have no full stop, because systemErrorText's result is
    // set after a colon inside a longer sentence.
    switch (error) {
    case ENOSPC:
        return QStringLiteral("на диске не осталось места");
    case EDQUOT:
        return QStringLiteral("исчерпана дисковая квота пользователя");
    case EFBIG:
        return QStringLiteral("файл достиг наибольшего допустимого размера");
    case EACCES:
        return QStringLiteral("нет прав доступа");
    case EPERM:
        return QStringLiteral("действие запрещено (например, файл защищён от изменения)");
    case EROFS:
        return QStringLiteral("диск доступен только для чтения");
    case ENOENT:
        return QStringLiteral("файл или папка не найдены");
    case ENOTDIR:
        return QStringLiteral("часть пути — не папка");
    case EISDIR:
        return QStringLiteral("это папка, а не файл");
    case ELOOP:
        return QStringLiteral("слишком много символических ссылок подряд");
    case ENAMETOOLONG:
        return QStringLiteral("слишком длинное имя файла");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода (возможно, неисправен диск или потеряна связь "
                              "с сетевой папкой)");
    // EMFILE is the limit of this process and ENFILE that of the whole system; the operator is
    // told the same for both.
    case EMFILE:
    case ENFILE:
        return QStringLiteral("открыто слишком много файлов");
    case ENOMEM:
        return QStringLiteral("не хватает памяти");
    case EBUSY:
        return QStringLiteral("файл занят");
    case ETXTBSY:
        return QStringLiteral("файл занят другой программой");
    case ENOLCK:
        return QStringLiteral("файловая система не поддерживает блокировку файлов");
    case EINVAL:
        return QStringLiteral("недопустимая операция для этого файла");
    case ESTALE:
        return QStringLiteral("сетевой файл больше недоступен");
    case EAGAIN:
        return QStringLiteral("ресурс временно недоступен");
    // The number lets an error without a phrase here still be looked up, and systemErrorText adds
    // the system's own words for it.
    default:
        return QStringLiteral("системная ошибка %1").arg(error);
    }
}

QString gigabytes(std::uint64_t bytes) {
    // Counts in units of 2^30 bytes with one decimal, which the Russian locale sets off by a
    // comma: 1610612736 bytes give «1,5». The division is done in double, as one of whole numbers
    // would drop the fraction.
    return QLocale(QLocale::Russian).toString(double(bytes) / double(1ull << 30), 'f', 1);
}

// What the system's error said, after what the program was doing.
QString fileWithReason(const FileFailure& failure, const QString& doing) {
    // One call of arg sets all three values, so a path that holds «%2» stays as written. `doing`
    // stands between two colons and therefore has no stop of its own.
    return QStringLiteral("Файл «%1»: %2: %3.")
        .arg(failure.path, doing, systemErrorText(failure.error));
}

// The texts of the standard library's own failures are English and say
// nothing to the operator by themselves.
bool isLibrarysOwn(const std::exception& failure) {
    // The program's own texts are expected in std::runtime_error or a class derived from it, so
    // whatever lies outside that family counts as the library's.
    if (!dynamic_cast<const std::runtime_error*>(&failure))
        return true; // std::logic_error and its kin, std::bad_cast …
    // These derive from std::runtime_error too and have to be named one by one. A plain
    // std::runtime_error matches none of the five, so failureText shows its text unchanged; a
    // std::filesystem::filesystem_error is recognised as a std::system_error.
    return dynamic_cast<const std::system_error*>(&failure) ||
           dynamic_cast<const std::range_error*>(&failure) ||
           dynamic_cast<const std::overflow_error*>(&failure) ||
           dynamic_cast<const std::underflow_error*>(&failure) ||
           dynamic_cast<const std::regex_error*>(&failure);
}

// A save's failure: which file, then why.
QString notSaved(const FileFailure& failure, const QString& why) {
    // The reason is followed by this pattern's full stop, so it has to start in lower case and end
    // without one.
    return QStringLiteral("Не удалось сохранить файл «%1»: %2.").arg(failure.path, why);
}

// Which record holds which character the file's encoding lacks: a pending
// record is counted among the pending ones, a changed line is not.
QString unencodableReason(const FileFailure& failure) {
    // The bracketed part brings its own leading space, so with a line of 0 the words around it
    // close up without a gap.
    const QString which = failure.line > 0
                              ? QStringLiteral(" (несохранённая запись № %1)").arg(failure.line)
                              : QString();
    // The wording never throws: a category out of range is named by its number.
    const QString category = failure.category >= 0 && failure.category < CategoryCount
                                 ? categoryCaption(failure.category)
                                 : QString::number(failure.category);
    // The reason holds two sentences, and the second lacks its full stop because notSaved adds it.
    return QStringLiteral("в записи «%1» категории «%2»%3 есть %4, которого нет в кодировке "
                          "файла (%5). Замените этот знак и сохраните снова")
        .arg(failure.record, category, which, characterText(failure.character), failure.encoding);
}

} // namespace

namespace {

// Declared ahead because fileFailureText calls it before its definition further down. The unnamed
// namespaces of one file are one and the same, so both name a single function.
QString ofKind(const FileFailure& failure);

} // namespace

QString fileFailureText(const FileFailure& failure) {
    // Zero is a category, so only a negative value means that the failure does not come from one
    // record's own save.
    if (failure.recordCategory < 0)
        return ofKind(failure);
    // A record's own save: the record, and its file as the record names it.
    const QString category = failure.recordCategory < CategoryCount
                                 ? categoryCaption(failure.recordCategory)
                                 : QString::number(failure.recordCategory);
    return QStringLiteral("Запись категории «%1» не сохранена в «%2». %3")
        .arg(category, failure.recordFile, ofKind(failure));
}

namespace {

// What failed, by its kind.
QString ofKind(const FileFailure& failure) {
    // A case reads only the fields its sentence shows, so a failure must have those of its kind
    // filled in. With no default label, a compiler that warns of unhandled enumerators can point
    // out a new kind; the sentence after the switch serves a value without a case.
    switch (failure.kind) {
    case Kind::Missing:
        return QStringLiteral("Файл «%1»: файл не найден.").arg(failure.path);
    case Kind::NotRegularFile:
        return QStringLiteral("Файл «%1»: %2.").arg(failure.path, fileKindText(failure.fileKind));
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
    case Kind::RefreshReadFailed:
        return QStringLiteral("Не удалось прочитать файл «%1»: %2.")
            .arg(failure.path, systemErrorText(failure.error));
    case Kind::ChangedWhileReading:
        return QStringLiteral("Файл «%1» изменился, пока его читали. Загрузите файлы ещё раз.")
            .arg(failure.path);
    // otherPath changes its meaning with the kind: the journal here, the missing folder in
    // SaveFolderMissing, and the other name of the same file in SaveSameFileAs.
    case Kind::JournalNotWritten:
        return QStringLiteral("Не удалось сохранить файл «%1»: не удалось записать журнал "
                              "сохранения «%2»: %3.")
            .arg(failure.path, failure.otherPath, systemErrorText(failure.error));
    case Kind::SettleFailed:
        // An error of 0 means that there is no system error to tell; systemErrorText would give it
        // the system's text for success, which contradicts the sentence.
        if (failure.error == 0)
            return QStringLiteral("Не удалось восстановить файл «%1» после прерванного "
                                  "сохранения.")
                .arg(failure.path);
        return QStringLiteral("Не удалось восстановить файл «%1» после прерванного сохранения: "
                              "%2.")
            .arg(failure.path, systemErrorText(failure.error));
    case Kind::SaveFailed:
        // Again 0 leaves the reason out. notSaved cannot serve here, since its pattern has a colon
        // and a reason after the path.
        if (failure.error == 0)
            return QStringLiteral("Не удалось сохранить файл «%1».").arg(failure.path);
        return notSaved(failure, systemErrorText(failure.error));
    case Kind::SaveNotRegularFile:
        return notSaved(failure, fileKindText(failure.fileKind));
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
    // Differs from SaveLeftPartOfLines in what the operator is told to expect: there a part of the
    // new lines may remain in the file, here the rest is still to be written from the journal.
    case Kind::SaveLeftToTheJournal:
        return notSaved(failure, QStringLiteral("%1; файл будет дописан при следующей загрузке "
                                                "или сохранении")
                                     .arg(systemErrorText(failure.error)));
    // With a line above 0 the text names it, as in «после загрузки (строка 7)»; otherwise it
    // speaks of the file alone.
    case Kind::ChangedSinceLoad:
        return QStringLiteral("Файл «%1» изменён другой программой после загрузки%2. Загрузите "
                              "файлы заново.")
            .arg(failure.path,
                 failure.line > 0 ? QStringLiteral(" (строка %1)").arg(failure.line) : QString());
    case Kind::Unencodable:
        return notSaved(failure, unencodableReason(failure));
    case Kind::PresenceNotRegularFile:
        return QStringLiteral("Файл «%1»: %2. Другие окна программы не узнают, что эта папка "
                              "открыта здесь; удалите его, программа создаст его заново.")
            .arg(failure.path, fileKindText(failure.fileKind));
    }
    return QStringLiteral("Не удалось выполнить действие с файлом «%1».").arg(failure.path);
}

} // namespace

// The program's own words come first, the system's follow in brackets: ENOSPC in an English locale
// gives «на диске не осталось места (No space left on device)». strerror answers in the locale's
// encoding, hence fromLocal8Bit.
QString systemErrorText(int error) {
    return QStringLiteral("%1 (%2)").arg(explanation(error),
                                         QString::fromLocal8Bit(std::strerror(error)));
}

// Only the type bits of the mode are tested, so its permissions make no difference. The texts end
// without a full stop, because the callers set them inside their own sentences.
QString fileKindText(mode_t mode) {
    // Each says what to do, too: nothing in the folder's files' places is
    // read or written but a regular file.
    if (S_ISDIR(mode))
        return QStringLiteral("это папка, а не файл; переименуйте или уберите её");
    if (S_ISFIFO(mode))
        return QStringLiteral("это именованный канал, а не обычный файл; удалите его");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("это устройство, а не обычный файл; уберите его из папки");
    // Matches only a mode taken from the link itself, as lstat gives it; stat follows the link and
    // reports the type of its target.
    if (S_ISLNK(mode))
        return QStringLiteral("это символическая ссылка, а не обычный файл: программа не пишет "
                              "и не читает через ссылки в папке файлов; поставьте на её место "
                              "сам файл");
    if (S_ISSOCK(mode))
        return QStringLiteral("это сокет, а не обычный файл");
    return QStringLiteral("это не обычный файл");
}

QString characterText(char32_t character, bool genitive) {
    // Pads to at least four digits, in capitals: a tab is U+0009 and «Ж» is U+0416, while U+1F600
    // keeps its five.
    const QString code =
        QStringLiteral("U+%1").arg(QString::number(uint(character), 16).toUpper(), 4, u'0');
    // Tested before isPrint, which would let half of a pair be called a «знак» although it is no
    // character by itself.
    if (character >= 0xD800 && character <= 0xDFFF)
        return (genitive ? QStringLiteral("непарного суррогата %1")
                         : QStringLiteral("непарный суррогат %1"))
            .arg(code);
    const QString sign = genitive ? QStringLiteral("знака") : QStringLiteral("знак");
    // A character without a visible shape goes by its code alone, as in «знак U+0009»; between the
    // quotes below it would show nothing or break the line.
    if (!QChar::isPrint(character))
        return QStringLiteral("%1 %2").arg(sign, code);
    // fromUcs4 turns a character above U+FFFF into the two code units a QString stores it in,
    // which a single QChar could not hold.
    return QStringLiteral("%1 «%2» (%3)").arg(sign, QString::fromUcs4(&character, 1), code);
}

QString saveFailureText(const SaveError& failure) {
    QStringList lines;
    // One line for each failed file, in the order of the list; the cause, where there is one,
    // comes last.
    for (const FileFailure& one : failure.failures)
        lines << fileFailureText(one);
    // The test is needed because rethrowing a null exception_ptr is undefined.
    if (failure.cause) {
        try {
            // An exception_ptr does not show what it holds, so the cause is thrown again to be
            // caught by its type. The two handlers between them take whatever it is, so it does
            // not leave this function. A cause that is itself a SaveError comes back here through
            // failureText.
            std::rethrow_exception(failure.cause);
        } catch (const std::exception& cause) {
            lines << failureText(cause);
        } catch (...) {
            lines << unknownFailureText();
        }
    }
    return lines.join(u'\n');
}

namespace {

// Why a journal is not taken, after «не принят: ».
QString refusalText(const JournalNote& note) {
    using Refusal = JournalNote::Refusal;
    // None, and a value without a case, go on to the general answer after the switch. The phrases
    // lack a full stop, since journalNoteText puts one after them.
    switch (note.refusal) {
    case Refusal::None:
        break;
    // In both of these the system gave an error number, so the reason is the system's and not a
    // fault found inside the journal.
    case Refusal::NotOpened:
    case Refusal::NotInspected:
        return systemErrorText(note.error);
    case Refusal::NotRegularFile:
        return fileKindText(note.fileKind);
    case Refusal::ForeignOwner:
        return QStringLiteral("его создал пользователь %1, которому сам файл менять нельзя")
            .arg(note.owner);
    case Refusal::TooLarge:
        return QStringLiteral("он больше, чем может быть журнал этого файла");
    case Refusal::NotANumber:
        return QStringLiteral("в нём есть поле, которое не читается как число");
    case Refusal::OtherCategory:
        return QStringLiteral("он записан не для этого файла (категория %1)")
            .arg(note.otherCategory);
    case Refusal::MoreRecordsThanLines:
        return QStringLiteral("в нём записей больше, чем строк");
    case Refusal::SizeOutOfRange:
        return QStringLiteral("размер файла в нём не сходится с самим файлом");
    }
    return QStringLiteral("он не похож на журнал этой программы");
}

} // namespace

QString journalNoteText(const QString& file, const JournalNote& note) {
    using Kind = JournalNote::Kind;
    // Inside this function Kind is JournalNote's and hides the alias of FileFailure's kinds used
    // above, so the case labels here belong to the notes.
    switch (note.kind) {
    case Kind::BatchKept:
        return QStringLiteral("Прерванное сохранение в файл «%1» было записано полностью (%2) и "
                              "оставлено.")
            .arg(file, recordsCountText(note.records));
    case Kind::RewriteKept:
        return QStringLiteral("Прерванное сохранение в файл «%1» было записано полностью и "
                              "оставлено.")
            .arg(file);
    case Kind::RewriteFinished:
        return QStringLiteral("Прерванное сохранение в файл «%1» завершено: файл переписан так, "
                              "как его начали переписывать.")
            .arg(file);
    case Kind::NothingWritten:
        return QStringLiteral("Прерванное сохранение в файл «%1» не успело ничего записать; файл "
                              "не изменён.")
            .arg(file);
    // The count has the opposite sense to the one in BatchKept: there the records are in the file,
    // here they went with the lines cut off.
    case Kind::BatchCutBack:
        return QStringLiteral("Прерванное сохранение в файл «%1» записало только часть строк; они "
                              "удалены, файл снова такой, каким был до него. Записи (%2) не "
                              "сохранены.")
            .arg(file, recordsCountText(note.records));
    case Kind::FileReplaced:
        return QStringLiteral("Файл «%1» заменён после прерванного сохранения; его содержимое "
                              "оставлено как есть.")
            .arg(file);
    case Kind::ChangedSince:
        return QStringLiteral("Файл «%1» изменён после прерванного сохранения; его содержимое "
                              "оставлено как есть.")
            .arg(file);
    case Kind::ChangedByOther:
        return QStringLiteral("Файл «%1» изменён другой программой после прерванного сохранения; "
                              "его содержимое оставлено как есть.")
            .arg(file);
    // The sentence starts from the journal, so its path is the first value and the file only the
    // third, unlike in the kinds above.
    case Kind::Refused:
        return QStringLiteral("Журнал сохранения «%1» не принят: %2. Файл «%3» оставлен как есть, "
                              "сохранения в него идут с журналом в папке %4. Если этот журнал "
                              "оставила не эта программа, удалите его.")
            .arg(note.journal, refusalText(note), file, note.stateFolder);
    // The one kind whose text leaves `file` out: it concerns the journal alone. error tells why
    // the removal failed, and owner who is able to do it.
    case Kind::NotRemoved:
        return QStringLiteral("Журнал «%1» не удалось удалить: %2. Программа больше не будет его "
                              "применять; удалите его (это может сделать его владелец, %3).")
            .arg(note.journal, systemErrorText(note.error), note.owner);
    }
    return QString();
}

QString settledJournalText(const SettledJournal& settled) {
    // A failure stands alone: notes gathered beside it are not worded.
    if (settled.failure)
        return fileFailureText(*settled.failure);
    // The notes of one file are joined by spaces rather than line breaks, since
    // withSettledJournals gives each journal a line of its own. Without notes the result is empty.
    QStringList notes;
    for (const JournalNote& note : settled.notes)
        notes << journalNoteText(settled.fileName, note);
    return notes.join(u' ');
}

QString withSettledJournals(const std::vector<SettledJournal>& settled, const QString& text) {
    QStringList lines;
    // The journals come first, in the order given, and `text` closes; with no journals the result
    // is `text` unchanged.
    for (const SettledJournal& journal : settled)
        lines << settledJournalText(journal);
    lines << text;
    return lines.join(u'\n');
}

QString failureText(const std::exception& failure) {
    // The program's own types are tried before the general ones because they carry fields that are
    // worded in full. An exception that matches no test down to the end of the function is worded
    // from what() alone.
    if (const auto* file = dynamic_cast<const FileError*>(&failure))
        return fileFailureText(file->failure());
    if (const auto* save = dynamic_cast<const SaveError*>(&failure))
        return saveFailureText(*save);
    if (const auto* database = dynamic_cast<const DatabaseError*>(&failure))
        return databaseFailureText(database->failure());
    // std::bad_alloc is no std::runtime_error, so without this test it would end up below as a
    // message quoted from the system.
    if (dynamic_cast<const std::bad_alloc*>(&failure))
        return QStringLiteral("Не хватило памяти, команда не выполнена.");
    if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
        const std::error_code code = system->code();
        // Comparing with std::errc goes by meaning, so EAGAIN matches whether the code is of the
        // system or the generic category. std::thread reports in this way that no thread could be
        // started. Other codes go on and are quoted at the end.
        if (code == std::errc::resource_unavailable_try_again ||
            code == std::errc::not_enough_memory)
            return QStringLiteral("Не хватило памяти или потоков системы, команда не выполнена.");
    }
    // what() is read as UTF-8, so an exception of the program that carries a Russian text has to
    // hold it in that encoding.
    QString text = QString::fromUtf8(failure.what());
    // A std::runtime_error with the program's own text is returned as it stands, while a
    // std::out_of_range has its message quoted inside a Russian sentence.
    if (!isLibrarysOwn(failure))
        return text;
    return QStringLiteral("Команда не выполнена: система сообщила об ошибке. Её сообщение: «%1».")
        .arg(text);
}

// For what is thrown without deriving from std::exception, as in the second handler of
// saveFailureText: there is no what() to read.
QString unknownFailureText() { return QStringLiteral("Неизвестная ошибка."); }

} // namespace messages
