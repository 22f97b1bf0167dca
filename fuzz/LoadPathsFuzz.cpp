// The load command's fast paths against its plain one: a category file
// parsed in runs of lines of any size, each line from its bytes or decoded
// in its own encoding, must give the very records and summary that decoding
// it with decodeCategoryFile and parsing it line by line gives.
//
// Input: byte 0 picks the category (modulo 6) and, above that, whether a
// UTF-16 or UTF-32 mark (either byte order) goes before the file; byte 1 the
// size of a run of lines (1 to 256 bytes); the rest is the file. The byte
// path is tried with every scan path this processor has (RunScan.h).

#include "FuzzSupport.h"

#include "CategoryLoad.h"
#include "LineSources.h"
#include "RunScan.h"

#include <vector>

namespace {

template <class Leaf> std::vector<Leaf> recordsOf(const LoadResult& result) {
    std::vector<Leaf> records;
    result.records.forEach<Leaf>([&](const Leaf& record) { records.push_back(record); });
    return records;
}

bool sameSummary(const FileLoadSummary& a, const FileLoadSummary& b) {
    return a.encoding == b.encoding && a.invalidBytes == b.invalidBytes &&
           a.windows1251Lines == b.windows1251Lines && a.records == b.records &&
           a.shortLines == b.shortLines && a.unparsedLines == b.unparsedLines &&
           a.doubtfulLines == b.doubtfulLines && a.problemLines == b.problemLines;
}

template <class Leaf> void checkPaths(const QByteArray& file, std::size_t chunkBytes) {
    constexpr int k = CategoryTraits<Leaf>::index;
    std::array<QByteArray, CategoryCount> contents;
    contents[k] = file;
    const CategoryFileNames names = defaultCategoryFileNames();

    // The plain reading, one line after the other.
    std::vector<Leaf> plain;
    FileLoadSummary plainSummary;
    plainSummary.fileName = names[k];
    const DecodedText decoded = decodeCategoryFile(file);
    plainSummary.encoding = decoded.encoding;
    plainSummary.invalidBytes = decoded.hadInvalidBytes;
    plainSummary.windows1251Lines = decoded.windows1251Lines;
    parseCategoryText<Leaf>(decoded.text, plain, plainSummary);

    struct Way {
        bool bytePath;
        RunScanPath scanPath;
    };
    std::vector<Way> ways;
    for (const RunScanPath path : supportedRunScanPaths())
        ways.push_back({true, path});
    ways.push_back({false, supportedRunScanPaths().back()});
    for (const auto& [bytePath, scanPath] : ways) {
        useRunScanPath(scanPath);
        LoadOptions options;
        options.threads = 1;
        options.chunkBytes = chunkBytes;
        options.bytePath = bytePath;
        const LoadResult result = parseCategoryContents(contents, names, {}, options);
        const std::vector<Leaf> records = recordsOf<Leaf>(result);
        FUZZ_CHECK(
            sameSummary(result.summary.files[k], plainSummary),
            "byte path %d (%s), runs of %zu: summary differs (%zu/%zu records, %zu/%zu short, "
            "%zu/%zu unparsed)",
            int(bytePath), runScanPathName(scanPath), chunkBytes, result.summary.files[k].records,
            plainSummary.records, result.summary.files[k].shortLines, plainSummary.shortLines,
            result.summary.files[k].unparsedLines, plainSummary.unparsedLines);
        // Each run's hash is that of its bytes, whichever pass computed it.
        for (const LoadedRecords::RunPlace& place : result.records.places[k])
            FUZZ_CHECK(place.hash == lineSourceHash(file.constData() + place.offset, place.length),
                       "%s: hash of the run at %llu differs", runScanPathName(scanPath),
                       static_cast<unsigned long long>(place.offset));
        FUZZ_CHECK(records.size() == plain.size(), "%zu vs %zu records", records.size(),
                   plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i)
            FUZZ_CHECK(sameFields(records[i], plain[i]),
                       "byte path %d (%s), runs of %zu, record %zu:\n%s\n%s", int(bytePath),
                       runScanPathName(scanPath), chunkBytes, i, fuzz::describe(records[i]).c_str(),
                       fuzz::describe(plain[i]).c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // Byte 0 below 6 (what the corpus was made with) adds no mark.
    static const char* const marks[] = {"", "\xFF\xFE", "\xFE\xFF", "\xFF\xFE\x00\x00",
                                        "\x00\x00\xFE\xFF"};
    static const qsizetype markSizes[] = {0, 2, 2, 4, 4};
    const std::size_t mark = std::size_t(data[0] / CategoryCount) % std::size(marks);
    QByteArray file(marks[mark], markSizes[mark]);
    file.append(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    const std::size_t chunkBytes = std::size_t(data[1]) + 1;
    visitCategory(data[0] % CategoryCount, [&]<class Leaf>(std::type_identity<Leaf>) {
        checkPaths<Leaf>(file, chunkBytes);
    });
    return 0;
}
