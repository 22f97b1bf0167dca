#include "LineSources.h"

#include "RussianCounts.h"

#include <algorithm>
#include <cstring>

bool LineSource::isGone(std::size_t index) const {
    return std::binary_search(gone.begin(), gone.end(), index);
}

std::size_t LineSource::goneBlanksOf(std::size_t index) const {
    const auto at = std::lower_bound(gone.begin(), gone.end(), index);
    const auto g = std::size_t(at - gone.begin());
    return at != gone.end() && *at == index && g < goneBlanks.size() ? goneBlanks[g] : 0;
}

std::size_t LineSource::lineOf(std::size_t index) const {
    if (firstLine == 0)
        return 0;
    const auto goneBefore =
        std::size_t(std::lower_bound(gone.begin(), gone.end(), index) - gone.begin());
    // The record's line is the range's (index - goneBefore + 1)-th line
    // that is not blank.
    std::size_t line = index - goneBefore + 1;
    // A run of blank lines that begins at or before it moves it past the
    // whole run (each blank line it passes moves the next one into reach).
    for (const BlankLines::Run& run : blankLines.runs()) {
        if (run.first > line)
            break;
        line += run.count;
    }
    return firstLine + line - 1;
}

const DoubtfulRecord* LineSource::doubtfulAt(std::size_t index) const {
    const auto at =
        std::lower_bound(doubtful.begin(), doubtful.end(), index,
                         [](const DoubtfulRecord& d, std::size_t i) { return d.index < i; });
    return at != doubtful.end() && at->index == index ? &*at : nullptr;
}

quint64 lineSourceHash(const char* bytes, std::size_t size) {
    // Four independent lanes of multiply-and-rotate over 8-byte words keep
    // the multiplier busy; the tail and the length go in last.
    constexpr quint64 k1 = 0x9E3779B97F4A7C15ull, k2 = 0xC2B2AE3D27D4EB4Full;
    quint64 lane[4] = {k1, k2, k1 ^ k2, k2 - k1};
    std::size_t at = 0;
    for (; at + 32 <= size; at += 32) {
        for (std::size_t i = 0; i < 4; ++i) {
            quint64 word;
            std::memcpy(&word, bytes + at + 8 * i, 8);
            lane[i] = ((lane[i] ^ word) * k1);
            lane[i] = (lane[i] << 31) | (lane[i] >> 33);
        }
    }
    return finishLineSourceHash(lane, bytes, size);
}

void LineSources::add(const LineSource& source) {
    if (source.count == 0)
        return;
    LineSource& kept = sources_[source.firstPosition];
    kept = source;
    kept.order = ++added_;
}

void LineSources::replaceAll(const std::vector<LineSource>& sources) {
    sources_.clear();
    copies_.clear();
    for (const LineSource& source : sources)
        add(source);
}

LineSource* LineSources::find(std::size_t p) {
    auto it = sources_.upper_bound(p);
    if (it == sources_.begin())
        return nullptr;
    --it;
    return p < it->first + it->second.count ? &it->second : nullptr;
}

const LineSource* LineSources::find(std::size_t p) const {
    return const_cast<LineSources*>(this)->find(p);
}

void LineSources::addCopies(std::size_t original, std::size_t copy, std::size_t count) {
    if (count > 0)
        copies_.push_back({original, copy, count});
}

std::vector<std::size_t> LineSources::copiesOf(std::size_t p) const {
    std::vector<std::size_t> found{p};
    // Copies of copies: follow the ranges until nothing new turns up. The
    // list holds one range per load of an unchanged file, so it is short.
    for (std::size_t i = 0; i < found.size(); ++i) {
        const std::size_t at = found[i];
        for (const CopyRange& r : copies_) {
            std::size_t other = 0;
            if (at >= r.original && at < r.original + r.count)
                other = r.copy + (at - r.original);
            else if (at >= r.copy && at < r.copy + r.count)
                other = r.original + (at - r.copy);
            else
                continue;
            if (std::find(found.begin(), found.end(), other) == found.end())
                found.push_back(other);
        }
    }
    return found;
}

QString describeDoubtfulRecord(const DoubtfulRecord& doubt, const QStringList& captions) {
    QStringList problems;
    if (doubt.shortLine) {
        const std::size_t n = doubt.piecesRead;
        problems << QStringLiteral("%1 %2 вместо %3 (остальные — по умолчанию)")
                        .arg(n)
                        .arg(QString::fromUtf8(russianPlural(n, "поле", "поля", "полей")))
                        .arg(captions.size());
    }
    QStringList unread;
    for (int c = 0; c < std::min<int>(doubt.piecesRead, int(captions.size())); ++c) {
        if (doubt.fields >> c & 1u)
            unread << QStringLiteral("«%1»").arg(captions[c]);
    }
    if (!unread.isEmpty())
        problems << QStringLiteral("не число в %1 %2, прочитано как 0")
                        .arg(unread.size() == 1 ? QStringLiteral("столбце")
                                                : QStringLiteral("столбцах"),
                             unread.join(QStringLiteral(", ")));
    return problems.join(QStringLiteral("; "));
}
