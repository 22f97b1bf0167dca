#include "EntryRecord.h"

#include "FailureMessages.h"

#include <limits>

namespace {

[[noreturn]] void fail(const char* caption, const QString& message) {
    throw entry::CellRefused(QString::fromUtf8(caption) + QStringLiteral(": ") + message, caption);
}

// A value as the operator can recognise it in one line of a message: line
// breaks made visible, and a very long value cut short.
QString shown(const QString& value) {
    constexpr qsizetype longest = 60;
    QString text = value;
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

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Whether the text has the integer rule's shape: a failure of parseInteger
// on such a text can only be a value out of range.
bool looksLikeInteger(QStringView text) {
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
        if (!isDigit(text[i]))
            return false;
    }
    return true;
}

// Digits with a space, a no-break space or a thin space between them, as a
// spreadsheet groups thousands.
bool hasGroupedDigits(const QString& text) {
    for (qsizetype i = 1; i + 1 < text.size(); ++i) {
        const QChar c = text[i];
        if ((c == u' ' || c == u'\u00A0' || c == u'\u202F' || c == u'\u2009') &&
            isDigit(text[i - 1]) && isDigit(text[i + 1]))
            return true;
    }
    return false;
}

bool hasFraction(const QString& text) {
    for (qsizetype i = 1; i + 1 < text.size(); ++i) {
        if ((text[i] == u'.' || text[i] == u',') && isDigit(text[i - 1]) && isDigit(text[i + 1]))
            return true;
    }
    return false;
}

// The operator's own number as an example of what would go in: its digits
// up to a decimal separator, with the sign it had; a value without digits
// gets a plain one.
QString exampleFor(const QString& value) {
    QString digits;
    bool negative = false;
    for (const QChar c : value.trimmed()) {
        if (c == u'.' || c == u',')
            break;
        if (c == u'-' && digits.isEmpty())
            negative = true;
        if (isDigit(c))
            digits += c;
    }
    while (digits.size() > 1 && digits.front() == u'0')
        digits.remove(0, 1);
    if (digits.isEmpty() || digits.size() > 9)
        return QStringLiteral("12");
    return (negative ? QStringLiteral("-") : QString()) + digits;
}

// Grouped by threes with a no-break space and signed with a real minus, as
// Russian print writes numbers.
QString russianNumber(qint64 value) {
    QString digits = QString::number(value < 0 ? -value : value);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, u'\u00A0');
    return value < 0 ? QStringLiteral("−") + digits : digits;
}

} // namespace

namespace entry {

void failMissingColumn(const char* caption) {
    throw CellRefused(
        QStringLiteral("В строке ввода нет столбца «%1».").arg(QString::fromUtf8(caption)),
        caption);
}

void failEmptyCell(const char* caption) { fail(caption, QStringLiteral("значение не введено.")); }

void failNotInteger(const char* caption, const QString& value) {
    if (value.trimmed().isEmpty())
        fail(caption, QStringLiteral("значение не введено — введите целое число, например 12."));
    if (looksLikeInteger(value)) {
        fail(caption, QStringLiteral("«%1» — вне допустимого диапазона: введите целое число "
                                     "от %2 до %3.")
                          .arg(shown(value), russianNumber(std::numeric_limits<int32_t>::min()),
                               russianNumber(std::numeric_limits<int32_t>::max())));
    }
    QString how;
    if (hasGroupedDigits(value))
        how = QStringLiteral("введите целое число без пробелов");
    else if (hasFraction(value))
        how = QStringLiteral("введите целое число без дробной части");
    else
        how = QStringLiteral("введите целое число одними цифрами (со знаком «-» перед "
                             "отрицательным)");
    fail(caption,
         QStringLiteral("«%1» — %2, например %3.").arg(shown(value), how, exampleFor(value)));
}

void failForbiddenCharacter(const char* caption, const QString& value) {
    if (value.contains(u';')) {
        fail(caption, QStringLiteral("в «%1» знак «;» нельзя записать в файл — замените его, "
                                     "например, запятой.")
                          .arg(shown(value)));
    }
    fail(caption, QStringLiteral("в «%1» перевод строки нельзя записать в файл — запишите "
                                 "значение в одну строку.")
                      .arg(shown(value)));
}

void failUnrepresentable(const char* caption, const QString& value, char32_t character) {
    fail(caption, QStringLiteral("в «%1» %2 нет в кодировке системы (%3) — замените этот знак, "
                                 "запись не добавлена.")
                      .arg(shown(value), messages::characterText(character, true),
                           QString::fromStdString(textbridge::narrowCodePage())));
}

int32_t readInteger(const char* caption, const QString& value) {
    const std::optional<int32_t> number = parseInteger(value);
    if (!number)
        failNotInteger(caption, value);
    return *number;
}

std::string readText(const char* caption, const QString& value) {
    if (value.contains(u';') || value.contains(u'\r') || value.contains(u'\n'))
        failForbiddenCharacter(caption, value);
    if (const std::optional<char32_t> lacking = textbridge::firstUnrepresentable(value))
        failUnrepresentable(caption, value, *lacking);
    return SysStringToChar(value);
}

} // namespace entry

void appendEntryRecord(Objects& store, int category, std::span<const EntryCell> cells) {
    visitCategory(category, [&]<class Leaf>(std::type_identity<Leaf>) {
        store.pushPending(entryRecord<Leaf>(cells));
    });
}
