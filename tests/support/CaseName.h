#pragma once

#include <QList>
#include <QString>
#include <cctype>
#include <string>
#include <string_view>

// A parameterised case's name spelled from the text it tries, as GoogleTest
// and CTest take it (letters, digits and '_'): letters and digits stay, each
// other character becomes a word, e.g. " 42 " is space_42_space, "+-1" is
// plus_minus_1, "007" is digits_007, "١٢" is U0661_U0662 and "" is empty.
// Two texts of a table that met in one name would stop the suite's start,
// as GoogleTest refuses a name twice.
inline std::string caseNameOf(std::string_view utf8) {
    if (utf8.empty())
        return "empty";
    std::string name;
    bool inWord = false; // the last piece was a run of letters and digits
    const auto addWord = [&](const std::string& word) {
        if (!name.empty())
            name += '_';
        name += word;
        inWord = false;
    };
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    for (const uint c : text.toUcs4()) {
        if (c < 0x80 && std::isalnum(int(c))) {
            if (!inWord && !name.empty())
                name += '_';
            name += char(c);
            inWord = true;
            continue;
        }
        switch (c) {
        case ' ':
            addWord("space");
            break;
        case '\t':
            addWord("tab");
            break;
        case '\n':
            addWord("lf");
            break;
        case '\r':
            addWord("cr");
            break;
        case '\v':
            addWord("vt");
            break;
        case '\f':
            addWord("ff");
            break;
        case '+':
            addWord("plus");
            break;
        case '-':
            addWord("minus");
            break;
        case '.':
            addWord("point");
            break;
        case '_':
            addWord("underscore");
            break;
        default:
            addWord(QStringLiteral("U%1")
                        .arg(uint(c), 4, 16, QLatin1Char('0'))
                        .toUpper()
                        .toStdString());
            break;
        }
    }
    // CTest takes a name of digits alone for a case's number.
    if (name.find_first_not_of("0123456789") == std::string::npos)
        name.insert(0, "digits_");
    return name;
}

// A case's name from the phrase that describes it: its words joined by '_',
// other marks left out and each character outside ASCII spelled as its code,
// e.g. "е finds ё" is U0435_finds_U0451.
inline std::string caseNameOfPhrase(std::string_view utf8) {
    std::string name;
    bool inWord = false;
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    for (const uint c : text.toUcs4()) {
        const bool ascii = c < 0x80;
        if (ascii && std::isalnum(int(c))) {
            if (!inWord && !name.empty())
                name += '_';
            name += char(c);
            inWord = true;
        } else if (!ascii) {
            if (!name.empty())
                name += '_';
            name += QStringLiteral("U%1").arg(c, 4, 16, QLatin1Char('0')).toUpper().toStdString();
            inWord = false;
        } else {
            inWord = false;
        }
    }
    return name.empty() ? "empty" : name;
}
