/*
 * Checks the values of an entry row and builds a record from them, or throws std::runtime_error
 * with a Russian message that names the column. readInteger() and readText() convert one cell each
 * and leave bad input to the fail functions, which word the cause and do not return.
 * appendEntryRecord() picks the record type by category and hands the finished record to the store
 * as pending.
 */
#include "EntryRecord.h"

#include <limits>

namespace {

// The message travels as UTF-8 in what(), which is how describeFailure() reads it back.
[[noreturn]] void fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

QString column(const char* caption) { return QString::fromUtf8(caption); }

// A value as the operator can recognise it in one line of a message: line
// breaks made visible, and a very long value cut short.
QString shown(const QString& value) {
    constexpr qsizetype longest = 60;
    QString text = value;
    // The pair goes first, so that CR LF shows as one mark instead of two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("↵"));
    text.replace(u'\r', QStringLiteral("↵"));
    text.replace(u'\n', QStringLiteral("↵"));
    if (text.size() > longest)
        text = text.left(longest) + QStringLiteral("…");
    return text;
}

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

// Whether the text has the integer rule's shape: a failure of parseInteger
// on such a text can only be a value out of range.
bool looksLikeInteger(QStringView text) {
    // «-2147483649» with blanks around it passes and so gets the range message; «12a» and a lone
    // «+» do not.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    if (begin < end && (text[begin] == u'+' || text[begin] == u'-'))
        ++begin;
    if (begin == end)
        return false;
    for (qsizetype i = begin; i < end; ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return false;
    }
    return true;
}

} // namespace

namespace entry {

void failMissingColumn(const char* caption) {
    fail(QStringLiteral("В строке ввода нет столбца «%1».").arg(column(caption)));
}

void failEmptyCell(const char* caption) {
    fail(QStringLiteral("Не заполнен столбец «%1».").arg(column(caption)));
}

void failNotInteger(const char* caption, const QString& value) {
    // trimmed() also strips Unicode spaces, so a lone no-break space counts as empty here.
    if (value.trimmed().isEmpty()) {
        fail(QStringLiteral("В столбце «%1» пустое значение «%2»: нужно целое число.")
                 .arg(column(caption), shown(value)));
    }
    if (looksLikeInteger(value)) {
        fail(QStringLiteral("В столбце «%1» значение «%2» вне допустимого диапазона: "
                            "нужно целое число от %3 до %4.")
                 .arg(column(caption), shown(value))
                 .arg(std::numeric_limits<int32_t>::min())
                 .arg(std::numeric_limits<int32_t>::max()));
    }
    fail(QStringLiteral("В столбце «%1» значение «%2» не является целым числом.")
             .arg(column(caption), shown(value)));
}

void failForbiddenCharacter(const char* caption, const QString& value) {
    const QString what =
        value.contains(u';') ? QStringLiteral("знак «;»") : QStringLiteral("перевод строки");
    // All three are filled in by one call, so a «%3» typed by the operator stays as typed.
    fail(QStringLiteral("В столбце «%1» значение «%2» содержит %3, который нельзя записать "
                        "в файл категории.")
             .arg(column(caption), shown(value), what));
}

void failUnrepresentable(const char* caption, const QString& value, char32_t character) {
    // At least four hex digits, padded with zeros: 0x41 gives U+0041, 0x1F600 gives U+1F600.
    const QString code =
        QStringLiteral("U+%1").arg(QString::number(uint(character), 16).toUpper(), 4, u'0');
    // Half of a surrogate pair is no character to show, so only its code is named.
    const bool surrogate = character >= 0xD800 && character <= 0xDFFF;
    const QString named =
        surrogate ? QStringLiteral("непарный суррогат %1").arg(code)
                  : QStringLiteral("знак «%1» (%2)").arg(QString::fromUcs4(&character, 1), code);
    fail(QStringLiteral("В столбце «%1» значение «%2» содержит %3, которого нет в кодировке "
                        "системы (%4): запись не добавлена. Замените этот знак.")
             .arg(column(caption), shown(value), named,
                  QString::fromStdString(textbridge::narrowCodePage())));
}

int32_t readInteger(const char* caption, const QString& value) {
    const std::optional<int32_t> number = parseInteger(value);
    if (!number)
        failNotInteger(caption, value);
    // Reached only with a value, since failNotInteger() does not return.
    return *number;
}

std::string readText(const char* caption, const QString& value) {
    // A «;» would split the field in two when the line is read back, and a line break would split
    // the line.
    if (value.contains(u';') || value.contains(u'\r') || value.contains(u'\n'))
        failForbiddenCharacter(caption, value);
    if (const std::optional<char32_t> lacking = textbridge::firstUnrepresentable(value))
        failUnrepresentable(caption, value, *lacking);
    return SysStringToChar(value);
}

} // namespace entry

void appendEntryRecord(Objects& store, int category, std::span<const EntryCell> cells) {
    visitCategory(category, [&]<class Leaf>(std::type_identity<Leaf>) {
        // The record is built in full before the push, so a bad cell throws with nothing added to
        // the store.
        store.pushPending(entryRecord<Leaf>(cells));
    });
}
