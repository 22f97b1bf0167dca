// The save's planner against a plain model of a category file's lines: a
// list of records, each with its line or none (a line an earlier save
// dropped), split into sources as loads and saves hand them over. Random
// replaces, drops, put-backs and pending lines must give the file the model
// gives, every other byte as it was; each source must describe its lines in
// the new content; a line whose bytes changed since it was read must refuse
// any change of its source; a text that a Windows-1251 file lacks must be
// refused, whatever else the save holds.
//
// Input: byte 0 the file's kind (bit 0 Windows-1251 lines, bit 1 the last
// line without a line end, bits 2-4 the category, bit 5 a copy of the first
// source, as a second load of the unchanged file gives), byte 1 the
// records, byte 2 the sources, byte 3 which of the first seven records have
// a blank line before theirs (bit 7: two); one byte per record (bits 0-2
// and 5-7 its words, bit 3 a line ended by LF alone, bit 4 gone); then two
// bytes per step: the record (bits 0-3) and what happens to it (bits 4-7:
// replace, drop, put back, a changed byte in its line, a pending line), and
// the words of its new line.

#include "FuzzSupport.h"

#include "SavePlanner.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

const char16_t* const words[] = {u"white",  u"LG",    u"белый",  u"Холодильник",
                                 u"чайник", u"Bosch", u"müller", u"x y"};
constexpr int unencodableWord = 6; // «ü» is no letter of Windows-1251

// Windows-1251 by its table: ASCII, and the Cyrillic letters but «Ё» and «ё».
std::optional<QByteArray> windows1251(const QString& text) {
    QByteArray out;
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            out += char(c.unicode());
        else if (c.unicode() >= 0x410 && c.unicode() <= 0x44F)
            out += char(0xC0 + (c.unicode() - 0x410));
        else
            return std::nullopt;
    }
    return out;
}

struct ModelRecord {
    QString text;          // the line without its end
    QByteArray ending;     // "\r\n", "\n", or "" for an unended last line
    bool present = true;   // the file holds its line
    bool changed = false;  // a step of this save touched it
    bool tampered = false; // its line's bytes changed since they were read
    int source = 0;
    qsizetype offset = 0;   // where its line starts in the file as it was read
    std::size_t blanks = 0; // blank lines between it and the record before it
};

class Model {
public:
    Model(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    void run() {
        if (size_ < 4)
            return;
        const uint8_t kind = data_[0];
        narrow1251_ = (kind & 1) != 0;
        copied_ = (kind & 0x20) != 0;
        category_ = (kind >> 2) % CategoryCount;
        const std::size_t count = 1 + data_[1] % 12;
        const std::size_t sources = 1 + data_[2] % 3;
        blankMask_ = data_[3];
        at_ = 4;
        makeRecords(count, sources, (kind & 2) != 0);
        makeFile();
        while (at_ + 1 < size_)
            step(data_[at_], data_[at_ + 1]), at_ += 2;
        plan();
    }

private:
    QString lineOf(std::size_t index, uint8_t choice) const {
        int first = choice & 7, second = (choice >> 5) & 7;
        // A Windows-1251 file holds no text it cannot encode.
        if (narrow1251_ && !changing_) {
            first = first == unencodableWord ? 2 : first;
            second = second == unencodableWord ? 3 : second;
        }
        return QStringLiteral("%1;1;%2;%3;")
            .arg(100 + index)
            .arg(QString::fromUtf16(words[first]), QString::fromUtf16(words[second]));
    }

    QByteArray encoded(const QString& text, bool asFile) const {
        if (asFile ? narrow1251_ : encoding_ == FileEncoding::Windows1251)
            return windows1251(text).value_or(QByteArray());
        return text.toUtf8();
    }

    void makeRecords(std::size_t count, std::size_t sources, bool unendedLast) {
        for (std::size_t i = 0; i < count; ++i) {
            const uint8_t choice = at_ < size_ ? data_[at_++] : 0;
            ModelRecord r;
            r.text = lineOf(i, choice);
            r.ending = (choice & 8) ? "\n" : "\r\n";
            r.present = (choice & 16) == 0;
            r.source = int(i * sources / count);
            if (i < 7 && (blankMask_ >> i) & 1)
                r.blanks = (blankMask_ & 0x80) ? 2 : 1;
            records_.push_back(r);
        }
        // Only a line the file ends with can lack its line end.
        const auto last =
            std::find_if(records_.rbegin(), records_.rend(),
                         [](const ModelRecord& r) { return r.present || r.blanks > 0; });
        if (unendedLast && last != records_.rend() && last->present)
            last->ending.clear();
    }

    // The file as the records' lines make it, and the sources over it.
    void makeFile() {
        bool nonAscii = false;
        for (std::size_t i = 0; i < records_.size(); ++i) {
            ModelRecord& r = records_[i];
            SavePlan::Category& c = planned_;
            if (c.sources.empty() || c.sources.back().firstPosition != firstOf(r.source)) {
                LineSource s;
                s.firstPosition = firstOf(r.source);
                s.offset = quint64(old_.size());
                s.order = quint64(r.source);
                s.firstLine = 1 + std::size_t(std::count(old_.begin(), old_.end(), '\n'));
                c.sources.push_back(s);
                c.copyRoots.push_back(s.firstPosition);
            }
            LineSource& s = c.sources.back();
            ++s.count;
            for (std::size_t b = 0; b < r.blanks; ++b)
                old_ += "\r\n";
            s.length = quint64(old_.size()) - s.offset;
            if (!r.present) {
                s.gone.push_back(i - s.firstPosition);
                s.goneBlanks.push_back(r.blanks);
                continue;
            }
            const QByteArray line = encoded(r.text, true);
            r.offset = old_.size();
            nonAscii = nonAscii || std::any_of(r.text.begin(), r.text.end(),
                                               [](QChar c) { return c.unicode() >= 0x80; });
            old_ += line + r.ending;
            s.length = quint64(old_.size()) - s.offset;
        }
        for (LineSource& s : planned_.sources)
            s.hash = lineSourceHash(old_.constData() + s.offset, std::size_t(s.length));
        // A second load of the unchanged file gave the first source's
        // records again: a copy of the same lines, one record with them.
        if (copied_) {
            LineSource copy = planned_.sources.front();
            copy.firstPosition = copyBase;
            copy.order = planned_.sources.size();
            planned_.sources.push_back(copy);
            planned_.copyRoots.push_back(planned_.sources.front().firstPosition);
        }
        encoding_ = narrow1251_ && nonAscii ? FileEncoding::Windows1251 : FileEncoding::Utf8;
    }

    std::size_t firstOf(int source) const {
        for (std::size_t i = 0; i < records_.size(); ++i) {
            if (records_[i].source == source)
                return i;
        }
        return 0;
    }

    void step(uint8_t which, uint8_t what) {
        const std::size_t index = (which & 15) % records_.size();
        const int kind = (which >> 4) % 5;
        ModelRecord& r = records_[index];
        changing_ = true;
        const QString text = lineOf(index, what);
        changing_ = false;
        const LineSource& source = sourceOf(index);
        SavePlan::LineChange change;
        change.position = change.copyOf = index;
        change.source = source.firstPosition;
        change.index = index - source.firstPosition;
        change.line = text.toUtf8();
        switch (kind) {
        case 0: // replaced
        case 2: // put back
            if (r.changed || r.present != (kind == 0))
                return;
            change.kind = r.present ? SavePlan::LineChange::Kind::Replace
                                    : SavePlan::LineChange::Kind::Insert;
            r.text = text;
            r.present = r.changed = true;
            if (change.kind == SavePlan::LineChange::Kind::Insert)
                r.ending = "\r\n";
            unencodable_ = unencodable_ || !encodable(text);
            break;
        case 1: // dropped
            if (r.changed || !r.present)
                return;
            change.kind = SavePlan::LineChange::Kind::Drop;
            r.present = false;
            r.changed = true;
            break;
        case 3: // changed by another program: the first digit of its line
            if (r.present && !r.changed && !r.tampered)
                tamper(index);
            return;
        default:
            pending(text);
            return;
        }
        planned_.changes.push_back(change);
        // The store marks every copy of a changed record.
        if (copied_ && change.source == planned_.sources.front().firstPosition) {
            change.position = copyBase + index;
            change.source = copyBase;
            planned_.changes.push_back(change);
        }
    }

    bool encodable(const QString& text) const {
        return encoding_ != FileEncoding::Windows1251 || windows1251(text).has_value();
    }

    const LineSource& sourceOf(std::size_t index) const {
        const auto found =
            std::find_if(planned_.sources.rbegin(), planned_.sources.rend(),
                         [index](const LineSource& s) { return s.firstPosition <= index; });
        return found != planned_.sources.rend() ? *found : planned_.sources.front();
    }

    void tamper(std::size_t index) {
        old_[records_[index].offset] = '9'; // a line's first field starts with 1
        records_[index].tampered = true;
        records_[index].text[0] = u'9';
    }

    void pending(const QString& text) {
        const QByteArray line = text.toUtf8() + "\r\n";
        planned_.lines += line;
        planned_.lineEnds.push_back(planned_.lines.size());
        planned_.appended.push_back(records_.size() + planned_.appended.size());
        ++planned_.count;
        pendingTexts_.push_back(text);
        unencodable_ = unencodable_ || !encodable(text);
    }

    // Whether a change of a source whose bytes another program changed
    // comes with this save.
    bool tamperedSourceChanged() const {
        for (const SavePlan::LineChange& change : planned_.changes) {
            for (const ModelRecord& r : records_) {
                if (r.tampered && &sourceOf(std::size_t(&r - records_.data())) ==
                                      &sourceOf(modelIndex(change.position)))
                    return true;
            }
        }
        return false;
    }

    void plan() {
        const bool moved = tamperedSourceChanged();
        FileWrite write;
        try {
            if (planned_.changes.empty())
                write = planAppend(planned_, category_, fileEndOf(old_, planned_.tally));
            else
                write = planRewrite(old_, planned_, category_);
        } catch (const UnencodableLine& refusal) {
            FUZZ_CHECK(unencodable_, "refused an encodable text, U+%04X",
                       unsigned(refusal.character));
            FUZZ_CHECK(refusal.category == category_ && refusal.character == U'ü',
                       "refusal names category %d, U+%04X", refusal.category,
                       unsigned(refusal.character));
            return;
        } catch (const LinesMoved&) {
            FUZZ_CHECK(moved, "refused lines that are where they were");
            return;
        }
        FUZZ_CHECK(!unencodable_, "a text Windows-1251 lacks went into the file");
        FUZZ_CHECK(!moved, "changed a line that another program changed since it was read");
        checkContent(write);
        if (write.rewrite)
            checkSources(write);
        checkAppended(write);
    }

    // The file as the model has it: each present record's line, an unended
    // line ended once anything follows it, then the pending lines.
    // `carried`, when given, marks the records whose bytes begin with the
    // line end of another source's last line, which their source's range
    // then counts as a blank line.
    std::vector<QByteArray> modelLines(QByteArray& tail,
                                       std::vector<bool>* carried = nullptr) const {
        std::vector<QByteArray> lines(records_.size());
        if (carried)
            carried->assign(records_.size(), false);
        ModelRecord const* last = nullptr;
        for (std::size_t i = 0; i < records_.size(); ++i) {
            const ModelRecord& r = records_[i];
            // Blank lines stay where they are, whatever their records do.
            lines[i] = QByteArray("\r\n").repeated(qsizetype(r.blanks));
            if (!r.present)
                continue;
            // The line end goes with the line that follows when that line
            // belongs to another source.
            QByteArray ended;
            if (last && last->ending.isEmpty()) {
                if (last->source == r.source)
                    lines[std::size_t(last - records_.data())] += "\r\n";
                else
                    ended = "\r\n";
                if (carried && !ended.isEmpty())
                    (*carried)[i] = true;
            }
            lines[i] += ended + encoded(r.text, false) + r.ending;
            last = &r;
        }
        if (!pendingTexts_.empty() && last && last->ending.isEmpty())
            tail += "\r\n";
        for (const QString& text : pendingTexts_)
            tail += encoded(text, false) + "\r\n";
        return lines;
    }

    void checkContent(const FileWrite& write) const {
        QByteArray tail;
        QByteArray expected;
        for (const QByteArray& line : modelLines(tail))
            expected += line;
        expected += tail;
        const QByteArray got = write.rewrite ? write.content : old_ + write.batch;
        FUZZ_CHECK(got == expected, "the file:\n%s\nthe model:\n%s", got.toPercentEncoding().data(),
                   expected.toPercentEncoding().data());
        FUZZ_CHECK(got.mid(qsizetype(write.appendedAt)) == write.batch,
                   "the batch is not where it is said to lie");
        FUZZ_CHECK(write.tally.encoding() == encoding_, "the file's encoding changed");
    }

    void checkSources(const FileWrite& write) const {
        QByteArray tail;
        std::vector<bool> carried;
        const std::vector<QByteArray> lines = modelLines(tail, &carried);
        FUZZ_CHECK(write.movedSources.size() == planned_.sources.size(), "sources lost");
        for (const LineSource& moved : write.movedSources) {
            QByteArray expected;
            std::vector<std::size_t> gone, goneBlanks;
            std::size_t blanks = 0;
            bool tampered = false;
            const std::size_t first = modelIndex(moved.firstPosition);
            for (std::size_t i = first; i < first + moved.count; ++i) {
                expected += lines[i];
                tampered = tampered || records_[i].tampered;
                blanks += records_[i].blanks + (carried[i] ? 1 : 0);
                if (!records_[i].present) {
                    gone.push_back(i - first);
                    goneBlanks.push_back(records_[i].blanks);
                }
            }
            FUZZ_CHECK(moved.valid == !tampered, "source %zu valid: %d", moved.firstPosition,
                       int(moved.valid));
            if (!moved.valid)
                continue;
            const QByteArray range =
                write.content.mid(qsizetype(moved.offset), qsizetype(moved.length));
            FUZZ_CHECK(range == expected, "source %zu holds %s, not %s", moved.firstPosition,
                       range.toPercentEncoding().data(), expected.toPercentEncoding().data());
            FUZZ_CHECK(moved.hash == lineSourceHash(range.constData(), std::size_t(range.size())),
                       "source %zu hash", moved.firstPosition);
            FUZZ_CHECK(moved.gone == gone, "source %zu gone records", moved.firstPosition);
            FUZZ_CHECK(moved.goneBlanks == goneBlanks, "source %zu: blank lines of gone records",
                       moved.firstPosition);
            FUZZ_CHECK(moved.blankLines.size() == blanks, "source %zu: %zu blank lines, not %zu",
                       moved.firstPosition, moved.blankLines.size(), blanks);
            const auto feeds = std::count(write.content.begin(),
                                          write.content.begin() + qsizetype(moved.offset), '\n');
            FUZZ_CHECK(moved.firstLine == std::size_t(1 + feeds), "source %zu first line %zu",
                       moved.firstPosition, moved.firstLine);
        }
    }

    void checkAppended(const FileWrite& write) const {
        const QByteArray file = write.rewrite ? write.content : old_ + write.batch;
        const std::vector<LineSource> appended = appendedSources(write, planned_);
        FUZZ_CHECK(appended.size() == pendingTexts_.size(), "%zu pending lines placed of %zu",
                   appended.size(), pendingTexts_.size());
        for (std::size_t i = 0; i < appended.size(); ++i) {
            const QByteArray line =
                file.mid(qsizetype(appended[i].offset), qsizetype(appended[i].length));
            FUZZ_CHECK(line == encoded(pendingTexts_[i], false) + "\r\n",
                       "pending line %zu is not where its source says", i);
            FUZZ_CHECK(appended[i].hash ==
                           lineSourceHash(line.constData(), std::size_t(line.size())),
                       "pending line %zu hash", i);
        }
    }

    const uint8_t* data_;
    std::size_t size_;
    // Positions of the copy of the first source, past every other.
    static constexpr std::size_t copyBase = 1000;
    static std::size_t modelIndex(std::size_t position) {
        return position >= copyBase ? position - copyBase : position;
    }

    std::size_t at_ = 0;
    bool copied_ = false;
    uint8_t blankMask_ = 0;
    bool narrow1251_ = false;
    bool changing_ = false;
    int category_ = 0;
    FileEncoding encoding_ = FileEncoding::Utf8;
    std::vector<ModelRecord> records_;
    std::vector<QString> pendingTexts_;
    SavePlan::Category planned_;
    QByteArray old_;
    bool unencodable_ = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Model(data, size).run();
    return 0;
}
