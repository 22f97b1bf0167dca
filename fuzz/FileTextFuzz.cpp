// A whole category file's bytes through decoding, cutting at line feeds and
// the parse of every category, as the load command does it. Checks that the
// cut loses nothing, that the summary agrees with the records, and that the
// records, written out again as a file, read back the same and clean.

#include "FuzzSupport.h"

#include "CategoryLoad.h"
#include "FileText.h"

#include <QStringDecoder>
#include <cstddef>
#include <vector>

namespace {

bool startsWithMark(const QByteArray& bytes) {
    for (const char* mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
        if (bytes.startsWith(mark))
            return true;
    }
    return bytes.startsWith(QByteArrayView("\x00\x00\xFE\xFF", 4));
}

void checkDecoding(const QByteArray& bytes, const DecodedText& plain, const DecodedText& chosen) {
    if (!startsWithMark(bytes)) {
        FUZZ_CHECK(plain.encoding == FileEncoding::Utf8, "no mark, yet %d", int(plain.encoding));
        if (!plain.hadInvalidBytes)
            FUZZ_CHECK(plain.text.toUtf8() == bytes, "valid UTF-8 did not survive decoding");
    }
    if (chosen.encoding == FileEncoding::Windows1251) {
        FUZZ_CHECK(plain.encoding == FileEncoding::Utf8 && plain.hadInvalidBytes,
                   "Windows-1251 chosen for a file that decodes");
        FUZZ_CHECK(chosen.text.size() == bytes.size(), "Windows-1251 is one character per byte");
    } else {
        FUZZ_CHECK(chosen.encoding == plain.encoding && chosen.text == plain.text,
                   "the fallback changed a file it should have left alone");
    }
}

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
    FUZZ_CHECK(records.size() <= pieceCount, "more records than lines");
    FUZZ_CHECK(summary.shortLines <= records.size() && summary.unparsedLines <= records.size(),
               "more problem lines than records");
    FUZZ_CHECK(summary.problemLines.size() <= FileLoadSummary::problemLinesListed,
               "too many listed");
    const bool problems = summary.shortLines + summary.unparsedLines > 0;
    FUZZ_CHECK(problems == !summary.problemLines.empty(), "problems and their list disagree");
    for (std::size_t i = 0; i < summary.problemLines.size(); ++i) {
        FUZZ_CHECK(summary.problemLines[i] >= 1 && summary.problemLines[i] <= pieceCount,
                   "line number %zu out of range", summary.problemLines[i]);
        FUZZ_CHECK(i == 0 || summary.problemLines[i - 1] < summary.problemLines[i],
                   "line numbers out of order");
    }

    // The records as the save command would write them: a CR inside a text
    // would end its line early on the way back, so such records stay out.
    QByteArray file;
    std::vector<Leaf> written;
    for (const Leaf& record : records) {
        if (fuzz::holdsLineBreakOrSeparator(record))
            continue;
        file += formatLine(record);
        written.push_back(record);
    }
    const DecodedText decoded = decodeFileTextOrWindows1251(file);
    FUZZ_CHECK(decoded.encoding == FileEncoding::Utf8 && !decoded.hadInvalidBytes,
               "a written file is not clean UTF-8");
    std::vector<Leaf> reread;
    FileLoadSummary second;
    parseCategoryText<Leaf>(decoded.text, reread, second);
    FUZZ_CHECK(second.shortLines == 0 && second.unparsedLines == 0,
               "a written file read back with problems");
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
    const DecodedText chosen = decodeFileTextOrWindows1251(bytes);
    checkDecoding(bytes, plain, chosen);

    const std::vector<QStringView> pieces = splitAtLineFeeds(chosen.text);
    checkCut(chosen.text, pieces);
    forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
        checkCategory<Leaf>(chosen.text, pieces.size());
    });
    return 0;
}
