// One category file line through `load` and back through the writer: a line
// read once, written and read again must give the same record, and writing
// that record again the same bytes. Built once with UTF-8 and once with
// Windows-1251 as the narrow code page.
//
// Input: byte 0 picks the category (its value modulo 6) and how the rest
// becomes text: as UTF-8 (invalid bytes turn into U+FFFD) or, when bit 7 is
// set, as raw UTF-16 code units, which can hold lone surrogates and NULs.

#include "FuzzSupport.h"

#include "CategoryLine.h"

#include <QStringDecoder>
#include <cstddef>
#include <cstring>

namespace {

QString lineFrom(const uint8_t* data, std::size_t size, bool utf16) {
    if (!utf16)
        return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QString text(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(text.data(), data, size / 2 * 2);
    return text;
}

template <class Leaf> void checkFixpoint(const QString& line) {
    using Traits = CategoryTraits<Leaf>;

    Leaf first;
    readLine(first, line);

    // `load`, the record's own entry point, reads exactly like readLine.
    Leaf viaLoad;
    viaLoad.load(line);
    FUZZ_CHECK(sameFields(first, viaLoad), "%s", fuzz::describe(first).c_str());

    // A piece never holds ";", so only a CR or LF in the line can keep its
    // record from surviving the writer.
    const bool lineHoldsBreak = line.contains(u'\r') || line.contains(u'\n');
    FUZZ_CHECK(lineHoldsBreak || !fuzz::holdsLineBreakOrSeparator(first), "%s",
               fuzz::describe(first).c_str());
    if (fuzz::holdsLineBreakOrSeparator(first))
        return;

    const QByteArray written = formatLine(first);
    FUZZ_CHECK(written.endsWith("\r\n"), "%s", written.constData());
    const QByteArray body = written.chopped(2);
    FUZZ_CHECK(!body.contains('\r') && !body.contains('\n') && !body.contains('\0'), "%s",
               written.constData());
    const qsizetype separators = Traits::fields.size() - (Traits::separatorAfterLast ? 0 : 1);
    FUZZ_CHECK(body.count(';') == separators, "%s", written.constData());

    QStringDecoder utf8(QStringConverter::Utf8);
    const QString reread = utf8.decode(body);
    FUZZ_CHECK(!utf8.hasError(), "the writer produced invalid UTF-8: %s", written.constData());

    Leaf second;
    const LineReadResult result = readLine(second, reread);
    FUZZ_CHECK(result.clean(), "a written line read back with problems: %s", written.constData());
    FUZZ_CHECK(sameFields(first, second), "first  %s\nsecond %s", fuzz::describe(first).c_str(),
               fuzz::describe(second).c_str());
    FUZZ_CHECK(formatLine(second) == written, "%s", written.constData());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const int category = data[0] % CategoryCount;
    const QString line = lineFrom(data + 1, size - 1, (data[0] & 0x80) != 0);
    visitCategory(category,
                  [&]<class Leaf>(std::type_identity<Leaf>) { checkFixpoint<Leaf>(line); });
    return 0;
}
