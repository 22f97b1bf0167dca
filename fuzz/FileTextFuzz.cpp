// A whole category file's bytes through decoding line by line, cutting at line feeds and
// the parse of every category, as the load command does it. Checks that the
// cut loses nothing, that the summary agrees with the records, and that the
// records, written out again as a file, read back the same and clean.

#include "FuzzSupport.h"

#include "CategoryLoad.h"
#include "FileText.h"
#include "LineEncoding.h"

#include <QStringDecoder>
#include <cstddef>
#include <vector>

namespace {

bool startsWithMark(const QByteArray& bytes) {
    for (const char* mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
        if (bytes.startsWith(mark))
            return true;
    }
    // The length is spelled out because this mark begins with two zero bytes, at which a plain C
    // string would already end. The list above needs no entry for little-endian UTF-32, whose mark
    // FF FE 00 00 begins with the UTF-16 one.
    return bytes.startsWith(QByteArrayView("\x00\x00\xFE\xFF", 4));
}

// Without a mark every line reads on its own: a line that is UTF-8 as it
// stands comes back as the very bytes, a Windows-1251 line as one character
// per byte, and a line with bad bytes among UTF-8 with U+FFFD for them.
// Returns how many lines with non-ASCII bytes read as UTF-8.
std::size_t checkLines(const QByteArray& body, const DecodedText& chosen, bool marked) {
    // Both splits keep empty pieces, so "a\nb\n" gives three on each side, and the equal count
    // lets index i name the same line in bytes and in text.
    const QList<QByteArray> lines = body.split('\n');
    const QStringList texts = chosen.text.split(u'\n');
    FUZZ_CHECK(lines.size() == texts.size(), "%lld lines, %lld texts", qlonglong(lines.size()),
               qlonglong(texts.size()));
    std::size_t windows1251 = 0;
    std::size_t utf8Lines = 0;
    bool replaced = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::string_view bytes(lines[i].constData(), std::size_t(lines[i].size()));
        const LineClass lineClass = classifyLine(bytes);
        // A new decoder for each line keeps an error on one line from showing in hasError() for
        // the next. Stateless makes a sequence cut off at the line's end an error at once, and
        // ConvertInitialBom keeps leading EF BB BF as U+FEFF, without which such a line would not
        // turn back into its own bytes.
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                        QStringConverter::Flag::ConvertInitialBom);
        const QString asUtf8 = utf8.decode(lines[i]);
        if (lineClass == LineClass::Ascii || lineClass == LineClass::Utf8) {
            FUZZ_CHECK(!utf8.hasError() && texts[i] == asUtf8 && asUtf8.toUtf8() == lines[i],
                       "line %lld is UTF-8 but did not read as its bytes", qlonglong(i));
            // Pure ASCII lines pass the same check but are not counted, since they fit either
            // encoding and must not decide the file's.
            utf8Lines += lineClass == LineClass::Utf8 ? 1 : 0;
        } else if (lineClass == LineClass::Utf8WithInvalidBytes || marked) {
            FUZZ_CHECK(utf8.hasError() && texts[i] == asUtf8 && texts[i].contains(QChar(0xFFFD)),
                       "line %lld did not read as UTF-8 with replacement characters", qlonglong(i));
            replaced = true;
            ++utf8Lines;
        } else {
            ++windows1251;
            FUZZ_CHECK(utf8.hasError() && texts[i] == decodeWindows1251(lines[i]) &&
                           texts[i].size() == lines[i].size(),
                       "line %lld did not read as Windows-1251", qlonglong(i));
            // 0x98 is the one byte Windows-1251 leaves unassigned, so a line holding it counts as
            // having had invalid bytes even though it still reads as one character per byte.
            replaced = replaced || lines[i].contains('\x98');
        }
    }
    FUZZ_CHECK(chosen.windows1251Lines == windows1251, "%zu Windows-1251 lines counted, %zu found",
               chosen.windows1251Lines, windows1251);
    FUZZ_CHECK(chosen.hadInvalidBytes == replaced, "replacement reported as %d",
               int(chosen.hadInvalidBytes));
    return utf8Lines;
}

// `plain` follows the mark alone, `chosen` also decides line by line. They must agree for valid
// UTF-8 without a mark and for UTF-16 and UTF-32; elsewhere `chosen` is held against the lines
// themselves.
void checkDecoding(const QByteArray& bytes, const DecodedText& plain, const DecodedText& chosen) {
    const std::optional<ByteOrderMark> mark = byteOrderMarkOf(bytes);
    FUZZ_CHECK(mark.has_value() == startsWithMark(bytes), "mark found: %d", int(mark.has_value()));
    if (!mark) {
        FUZZ_CHECK(plain.encoding == FileEncoding::Utf8, "no mark, yet %d", int(plain.encoding));
        if (!plain.hadInvalidBytes) {
            FUZZ_CHECK(plain.text.toUtf8() == bytes, "valid UTF-8 did not survive decoding");
            FUZZ_CHECK(chosen.text == plain.text && chosen.encoding == FileEncoding::Utf8 &&
                           chosen.windows1251Lines == 0,
                       "a valid UTF-8 file read as something else");
        }
        const std::size_t utf8Lines = checkLines(bytes, chosen, false);
        // A single line read as UTF-8, even a damaged one, makes the whole file UTF-8: three
        // Windows-1251 lines and no UTF-8 line give Windows-1251, three and one give UTF-8, and a
        // file of ASCII lines only gives UTF-8.
        const FileEncoding expected = chosen.windows1251Lines > 0 && utf8Lines == 0
                                          ? FileEncoding::Windows1251
                                          : FileEncoding::Utf8;
        FUZZ_CHECK(chosen.encoding == expected, "encoding %d, lines say %d", int(chosen.encoding),
                   int(expected));
    } else if (mark->encoding == FileEncoding::Utf8Bom) {
        FUZZ_CHECK(chosen.encoding == FileEncoding::Utf8Bom && chosen.windows1251Lines == 0,
                   "a UTF-8 mark, yet %d", int(chosen.encoding));
        // The mark is no part of the first line. A second one right behind it goes too, because
        // checkLines would keep it as U+FEFF and expect that character in the chosen text.
        QByteArray body = bytes.sliced(mark->size);
        if (body.startsWith("\xEF\xBB\xBF"))
            body.remove(0, 3);
        checkLines(body, chosen, true);
    } else {
        FUZZ_CHECK(chosen.encoding == plain.encoding && chosen.text == plain.text,
                   "a UTF-16 or UTF-32 file read otherwise than its mark says");
    }
}

// Count, absence of line feeds and rejoining together leave only one possible cut: "a\n" must give
// "a" and an empty piece, and empty text one empty piece. A carriage return has to stay in its
// piece, or the joined text would differ.
void checkCut(QStringView text, const std::vector<QStringView>& pieces) {
    FUZZ_CHECK(qsizetype(pieces.size()) == text.count(u'\n') + 1, "%zu pieces", pieces.size());
    QString joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        FUZZ_CHECK(!pieces[i].contains(u'\n'), "piece %zu holds a line feed", i);
        if (i > 0)
            joined += u'\n';
        joined += pieces[i];
    }
    FUZZ_CHECK(joined == text, "the pieces do not join back into the text");
}

template <class Leaf> void checkCategory(QStringView text, std::size_t pieceCount) {
    std::vector<Leaf> records;
    FileLoadSummary summary;
    parseCategoryText<Leaf>(text, records, summary);

    FUZZ_CHECK(summary.records == records.size(), "%zu vs %zu", summary.records, records.size());
    // Fewer is allowed: the empty piece after a final line feed makes no record, as the reread
    // below relies on.
    FUZZ_CHECK(records.size() <= pieceCount, "more records than lines");
    FUZZ_CHECK(summary.shortLines <= records.size() && summary.unparsedLines <= records.size(),
               "more problem lines than records");
    FUZZ_CHECK(summary.problemLines.size() <= FileLoadSummary::problemLinesListed,
               "too many listed");
    const bool problems = summary.shortLines + summary.unparsedLines > 0;
    // The list is capped, so its length cannot be compared with the counts, only whether it is
    // empty.
    FUZZ_CHECK(problems == !summary.problemLines.empty(), "problems and their list disagree");
    for (std::size_t i = 0; i < summary.problemLines.size(); ++i) {
        // Line numbers start at 1, so the last piece's number equals pieceCount. Strictly rising
        // order also means no line is listed twice.
        FUZZ_CHECK(summary.problemLines[i] >= 1 && summary.problemLines[i] <= pieceCount,
                   "line number %zu out of range", summary.problemLines[i]);
        FUZZ_CHECK(i == 0 || summary.problemLines[i - 1] < summary.problemLines[i],
                   "line numbers out of order");
    }

    // The records as the save command would write them: a CR inside a text
    // would end its line early on the way back, so such records stay out.
    QByteArray file;
    // Holds just the records that went into the file, so that written[i] pairs with reread[i];
    // indexes into `records` would shift after the first one skipped.
    std::vector<Leaf> written;
    for (const Leaf& record : records) {
        if (fuzz::holdsLineBreakOrSeparator(record))
            continue;
        file += formatLine(record);
        written.push_back(record);
    }
    const DecodedText decoded = decodeCategoryFile(file);
    FUZZ_CHECK(decoded.encoding == FileEncoding::Utf8 && !decoded.hadInvalidBytes &&
                   decoded.windows1251Lines == 0,
               "a written file is not clean UTF-8");
    std::vector<Leaf> reread;
    FileLoadSummary second;
    parseCategoryText<Leaf>(decoded.text, reread, second);
    FUZZ_CHECK(second.shortLines == 0 && second.unparsedLines == 0,
               "a written file read back with problems");
    // This has to come before the loop, which indexes `reread` by the size of `written`. With
    // nothing written, the empty file must give no records.
    FUZZ_CHECK(reread.size() == written.size(), "%zu records written, %zu read", written.size(),
               reread.size());
    for (std::size_t i = 0; i < written.size(); ++i)
        FUZZ_CHECK(sameFields(written[i], reread[i]), "record %zu: %s / %s", i,
                   fuzz::describe(written[i]).c_str(), fuzz::describe(reread[i]).c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const DecodedText plain = decodeFileText(bytes);
    const DecodedText chosen = decodeCategoryFile(bytes);
    checkDecoding(bytes, plain, chosen);

    // The pieces are views into chosen.text, which must stay alive and unchanged while they are
    // used.
    const std::vector<QStringView> pieces = splitAtLineFeeds(chosen.text);
    checkCut(chosen.text, pieces);
    // Each category parses the same text, whichever it was meant for, so lines with too few or
    // unreadable fields are exercised as well. The piece count bounds both records and line
    // numbers.
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        checkCategory<Leaf>(chosen.text, pieces.size());
    });
    return 0;
}
