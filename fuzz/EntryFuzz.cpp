// The add command's reading of the entry grid's row, for every category:
// the record is built exactly when every cell passes (integers by the plain
// reference rule, texts free of ";", CR and LF and of characters the narrow
// code page lacks), with exactly the cells' values; a failure throws only
// std::runtime_error, names the first column that failed and leaves the
// store unchanged; and a record that was built survives being written to its
// file and read back. Built for the UTF-8 and the Windows-1251 code page.
//
// Input: byte 0 picks the category (modulo 6); the rest is UTF-8 cut into
// cells at 0x1F; a cell that is just 0x1E stands for one never filled in.

#include "FuzzSupport.h"

#include "CategoryLine.h"
#include "EntryRecord.h"
#include "FileText.h"
#include "NarrowCodec.h"
#include "ReferenceInteger.h"

#include <QStringDecoder>
#include <vector>

namespace {

std::vector<EntryCell> cellsFrom(const uint8_t* data, std::size_t size) {
    std::vector<EntryCell> cells;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QByteArray& piece : bytes.split('\x1F')) {
        if (piece == "\x1E")
            cells.emplace_back(std::nullopt);
        else
            cells.emplace_back(QString::fromUtf8(piece));
    }
    return cells;
}

std::u32string codeUnits(const QString& text) {
    std::u32string out;
    for (QChar c : text)
        out += char32_t(c.unicode());
    return out;
}

// Whether the narrow code page holds every character of the text: for
// Windows-1251 by iconv and by the file writer's table, which must agree
// (the add command asks the bridge, which goes through the table); for
// UTF-8, whether the text is free of unpaired surrogates.
bool narrowHolds(const QString& text) {
    if (fuzz::isCodePage("CP1251")) {
        static const NarrowCodec iconv("CP1251", NarrowCodec::Engine::Iconv);
        QByteArray ignored;
        const bool byTable = !encodeText(text, FileEncoding::Windows1251, ignored).has_value();
        const bool byIconv = !iconv.firstUnrepresentable(text).has_value();
        FUZZ_CHECK(byTable == byIconv, "iconv says %d, the table %d", int(byIconv), int(byTable));
        return byIconv;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return false;
    }
    return true;
}

// The position of the first cell that must make the add fail, or -1.
template <class Leaf> int firstBadCell(const std::vector<EntryCell>& cells) {
    const auto& fields = CategoryTraits<Leaf>::fields;
    for (std::size_t p = 0; p < fields.size(); ++p) {
        if (p >= cells.size() || !cells[p])
            return int(p);
        const QString& value = *cells[p];
        const bool ok = fields[p].kind() == FieldKind::Integer
                            ? referenceInteger(codeUnits(value)).has_value()
                            : !value.contains(u';') && !value.contains(u'\r') &&
                                  !value.contains(u'\n') && narrowHolds(value);
        if (!ok)
            return int(p);
    }
    return -1;
}

template <class Leaf> void checkEntry(const std::vector<EntryCell>& cells) {
    const auto& fields = CategoryTraits<Leaf>::fields;
    const int bad = firstBadCell<Leaf>(cells);
    Objects store;
    try {
        appendEntryRecord(store, CategoryTraits<Leaf>::index, cells);
    } catch (const std::runtime_error& e) {
        FUZZ_CHECK(bad >= 0, "a valid row was refused: %s", e.what());
        FUZZ_CHECK(std::string(e.what()).find(fields[std::size_t(bad)].caption) !=
                       std::string::npos,
                   "the message does not name column %d: %s", bad, e.what());
        FUZZ_CHECK(store.size(CategoryTraits<Leaf>::index) == 0 && store.pendingCount() == 0,
                   "a failed add changed the store");
        return;
    }
    FUZZ_CHECK(bad < 0, "column %d should have failed", bad);
    FUZZ_CHECK(store.pendingCount() == 1, "the added record is not pending");
    const Leaf& record = store.queue<Leaf>()[0];
    for (std::size_t p = 0; p < fields.size(); ++p) {
        const QString& value = *cells[p];
        if (fields[p].kind() == FieldKind::Integer)
            FUZZ_CHECK(record.*fields[p].integer == *referenceInteger(codeUnits(value)),
                       "column %zu", p);
        else
            FUZZ_CHECK(record.*fields[p].text == SysStringToChar(value), "column %zu", p);
    }

    // What the add command builds, the save writes and the load reads back.
    const QByteArray line = formatLine(record);
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString reread = utf8.decode(line.chopped(2));
    Leaf loaded;
    FUZZ_CHECK(readLine(loaded, reread).clean(), "%s", line.constData());
    FUZZ_CHECK(sameFields(record, loaded), "added %s\nloaded %s", fuzz::describe(record).c_str(),
               fuzz::describe(loaded).c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::vector<EntryCell> cells = cellsFrom(data + 1, size - 1);
    visitCategory(data[0] % CategoryCount,
                  [&]<class Leaf>(std::type_identity<Leaf>) { checkEntry<Leaf>(cells); });
    return 0;
}
