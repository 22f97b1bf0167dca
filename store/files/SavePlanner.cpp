#include "SavePlanner.h"

#include "AppendEncoding.h"
#include "Categories.h"
#include "LineRewrite.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <type_traits>
#include <utility>

namespace {

// The byte-order mark's length; the UTF-16 and UTF-32 marks are one unit.
qsizetype markLength(FileEncoding encoding) {
    return encoding == FileEncoding::Utf8Bom ? 3 : unicodeUnitSize(encoding);
}

// Where a line holds the record's name, which a refusal names it by.
constexpr int nameField = 3;
template <class... Leaf> constexpr bool nameFieldOfAll(std::type_identity<std::tuple<Leaf...>>) {
    return ((CategoryTraits<Leaf>::fields[nameField].text == &Devicle::name) && ...);
}
static_assert(nameFieldOfAll(std::type_identity<CategoryLeaves>{}),
              "every category's line holds the name at the same place");

[[noreturn]] void refuseUnencodable(const QString& line, int category, std::size_t pendingLine,
                                    char32_t character, FileEncoding encoding) {
    UnencodableLine refusal;
    refusal.category = category;
    refusal.record = line.section(u';', nameField, nameField);
    refusal.pendingLine = pendingLine;
    refusal.character = character;
    refusal.encoding = encoding;
    throw refusal;
}

[[noreturn]] void refuseMoved(std::size_t line) {
    LinesMoved refusal;
    refusal.line = line;
    throw refusal;
}

// The planned pending lines of one category in `encoding`, appended to
// `out`, with where each ends.
void encodeLines(const SavePlan::Category& planned, int category, FileEncoding encoding,
                 QByteArray& out, std::vector<qsizetype>& ends) {
    const bool utf8 = encoding == FileEncoding::Utf8 || encoding == FileEncoding::Utf8Bom;
    const qsizetype base = out.size();
    if (utf8) {
        out += planned.lines;
        for (qsizetype end : planned.lineEnds)
            ends.push_back(base + end);
        return;
    }
    qsizetype from = 0;
    for (std::size_t number = 1; number <= planned.lineEnds.size(); ++number) {
        const qsizetype to = planned.lineEnds[number - 1];
        const QString line = QString::fromUtf8(planned.lines.constData() + from, to - from);
        from = to;
        if (const auto bad = encodeText(line, encoding, out))
            refuseUnencodable(line, category, number, *bad, encoding);
        ends.push_back(out.size());
    }
}

// A changed line as the file's encoding writes it.
QByteArray encodedLine(const QByteArray& utf8, int category, FileEncoding encoding) {
    QByteArray out;
    const QString line = QString::fromUtf8(utf8);
    if (const auto bad = encodeText(line, encoding, out))
        refuseUnencodable(line, category, 0, *bad, encoding);
    return out;
}

using Kind = SavePlan::LineChange::Kind;

// One rewrite's plan, step by step: the sources checked against the old
// bytes, one edit per changed line, the new content, and where the sources
// and the pending lines land in it.
class RewritePlan {
public:
    RewritePlan(QByteArrayView old, const SavePlan::Category& planned, int category)
        : old_(old), planned_(planned), category_(category), end_(fileEndOf(old, planned.tally)),
          changes_(planned.changes) {
        encodeText(u"\r\n", end_.encoding, lineEnd_);
        // A line put back goes after the one put back before it in its
        // source: the changes in position order, whatever order they came in.
        std::stable_sort(changes_.begin(), changes_.end(),
                         [](const SavePlan::LineChange& a, const SavePlan::LineChange& b) {
                             return a.position < b.position;
                         });
    }

    FileWrite plan() {
        checkSources();
        for (const SavePlan::LineChange& change : changes_)
            edits_.push_back(editFor(change));
        sortLineEdits(edits_);
        keepOneEditPerRecord();
        endTheLastLineBeforeLinesAfterIt();
        write_.content = applyLineEdits(old_, edits_);
        for (const auto& [first, source] : sources_)
            write_.movedSources.push_back(movedSource(first, source));
        numberMovedSources();
        appendPendingLines();
        return std::move(write_);
    }

private:
    // Every source checked, so that none is moved on bytes it no longer
    // describes.
    void checkSources() {
        for (std::size_t i = 0; i < planned_.sources.size(); ++i) {
            const LineSource& s = planned_.sources[i];
            copyRoot_[s.firstPosition] =
                i < planned_.copyRoots.size() ? planned_.copyRoots[i] : s.firstPosition;
            LineSource checked = s;
            checked.valid = s.valid && s.offset + s.length <= quint64(old_.size()) &&
                            lineSourceHash(old_.data() + s.offset, s.length) == s.hash;
            sources_.emplace(s.firstPosition, checked);
        }
    }

    // Copies own their lines as the first of them does, and so stand where
    // it stands among the sources that meet theirs: a copy a later load
    // made must not take in a line put back at its border that the first
    // leaves out.
    LineOwner ownerOf(const LineSource& source) const {
        const std::size_t root = copyRoot_.at(source.firstPosition);
        const auto first = sources_.find(root);
        const quint64 order = first != sources_.end() ? first->second.order : source.order;
        return {source.offset, source.length, order, root};
    }

    // The lines of the source, as the load cut them.
    const std::vector<LinePlace>& linesOf(const LineSource& source) {
        auto [it, fresh] = linesOfSource_.try_emplace(source.firstPosition);
        if (fresh)
            it->second = recordLinesOf(old_, source.offset, source.length, end_.encoding);
        return it->second;
    }

    LineEdit editFor(const SavePlan::LineChange& change) {
        const auto found = sources_.find(change.source);
        if (found == sources_.end())
            refuseMoved(0);
        const LineSource& source = found->second;
        if (!source.valid)
            refuseMoved(source.lineOf(change.index));
        const std::vector<LinePlace>& lines = linesOf(source);
        if (lines.size() + source.gone.size() != source.count)
            refuseMoved(source.lineOf(change.index));
        // The record's line: the gone records have none.
        const auto goneBefore =
            std::size_t(std::lower_bound(source.gone.begin(), source.gone.end(), change.index) -
                        source.gone.begin());
        const std::size_t lineIndex = change.index - goneBefore;
        LineEdit edit;
        edit.owner = ownerOf(source);
        edit.record = change.copyOf;
        if (change.kind == Kind::Insert) {
            putBack(edit, change, source, lineIndex);
            return edit;
        }
        if (lineIndex >= lines.size())
            refuseMoved(source.lineOf(change.index));
        const LinePlace& line = lines[lineIndex];
        if (change.kind == Kind::Replace) {
            edit.start = line.start;
            edit.end = line.contentEnd; // the old line end stays
            edit.bytes = encodedLine(change.line, category_, end_.encoding);
        } else {
            drop(edit, change, source, lineIndex);
        }
        return edit;
    }

    // Back where it was: after the nearest record before it whose line the
    // file holds or this save puts back, and after the blank lines that
    // stood between them.
    void putBack(LineEdit& edit, const SavePlan::LineChange& change, const LineSource& source,
                 std::size_t lineIndex) {
        quint64 at = source.offset;
        std::size_t blanks = source.goneBlanksOf(change.index);
        for (std::size_t before = change.index; before-- > 0;) {
            if (const auto restored = restoredAt_.find({change.source, before});
                restored != restoredAt_.end()) {
                at = restored->second;
                break;
            }
            if (!source.isGone(before)) {
                at = linesOf(source)[lineIndex - 1].next; // the line before it in the file
                break;
            }
            blanks += source.goneBlanksOf(before);
        }
        at = afterBlankLines(at, blanks, source.offset + source.length);
        edit.start = edit.end = at;
        restoredAt_[{change.source, change.index}] = at;
        edit.bytes = encodedLine(change.line, category_, end_.encoding) + lineEnd_;
    }

    // A file ending inside its last line gets that line's end once, before
    // the first line put back after it in the new file's order, unless this
    // save drops that last line (the line before it has its end).
    void endTheLastLineBeforeLinesAfterIt() {
        if (lastLineDropped_ || old_.size() <= markLength(end_.encoding) ||
            !endsInsideLine(old_, end_.encoding))
            return;
        for (LineEdit& e : edits_) {
            if (e.insert() && e.start == quint64(old_.size())) {
                e.bytes.prepend(lineEnd_);
                return;
            }
        }
    }

    // `at` moved past as many as `blanks` blank lines, up to `end`.
    quint64 afterBlankLines(quint64 at, std::size_t blanks, quint64 end) const {
        while (blanks > 0 && at < end) {
            const std::vector<LinePlace> next = recordLinesOf(old_, at, end - at, end_.encoding);
            const quint64 blankEnd = next.empty() ? end : next.front().start;
            if (blankEnd == at)
                break;
            at = nextLineStart(old_, at, blankEnd, end_.encoding); // one blank line further
            --blanks;
        }
        return at;
    }

    void drop(LineEdit& edit, const SavePlan::LineChange& change, const LineSource& source,
              std::size_t lineIndex) {
        const std::vector<LinePlace>& lines = linesOf(source);
        const LinePlace& line = lines[lineIndex];
        edit.start = line.start;
        // The range's last line may have got its line end only from a later
        // save's append, outside the range: it goes too.
        edit.end = std::max(line.next, lineEndAfter(old_, line.contentEnd, end_.encoding));
        lastLineDropped_ = lastLineDropped_ || edit.end == quint64(old_.size());
        // The lines between it and the line before it are blank; as many as
        // the gone records between them had stay theirs.
        const quint64 previous = lineIndex > 0 ? lines[lineIndex - 1].next : source.offset;
        std::size_t blanks = lineFeedsIn(old_, previous, line.start, end_.encoding);
        for (std::size_t before = change.index; before-- > 0 && source.isGone(before);)
            blanks -= std::min(blanks, source.goneBlanksOf(before));
        blanksBeforeDropped_[{change.source, change.index}] = blanks;
    }

    // Copies of one record change its line once (a line put back is put
    // back once); two different changes of one line refuse the file.
    void keepOneEditPerRecord() {
        std::vector<LineEdit> unique;
        std::set<std::size_t> changedRecords;
        for (LineEdit& e : edits_) {
            if (!changedRecords.insert(e.record).second)
                continue;
            if (!unique.empty() && unique.back().start == e.start && unique.back().end == e.end &&
                !e.insert())
                refuseMoved(0); // one line, two different changes
            if (!unique.empty() && e.start < unique.back().end)
                refuseMoved(0);
            unique.push_back(std::move(e));
        }
        edits_ = std::move(unique);
    }

    // Where the source lies in the new content, and which of its records
    // are gone now.
    LineSource movedSource(std::size_t first, const LineSource& source) const {
        LineSource moved = source;
        if (source.valid) {
            const LineOwner range = ownerOf(source);
            const quint64 start = movedOffset(range, edits_, false);
            const quint64 end = movedOffset(range, edits_, true);
            moved.offset = start;
            moved.length = end - start;
            moved.hash = lineSourceHash(write_.content.constData() + start, end - start);
            moved.blankLines.clear();
            recordLinesOf(write_.content, start, end - start, end_.encoding, &moved.blankLines);
        }
        for (const SavePlan::LineChange& change : changes_) {
            if (change.source == first)
                followChange(moved, change);
        }
        return moved;
    }

    void followChange(LineSource& moved, const SavePlan::LineChange& change) const {
        auto& gone = moved.gone;
        auto& blanks = moved.goneBlanks;
        blanks.resize(gone.size(), 0);
        const auto at = std::lower_bound(gone.begin(), gone.end(), change.index);
        const auto i = at - gone.begin();
        const bool listed = at != gone.end() && *at == change.index;
        if (change.kind == Kind::Drop && !listed) {
            gone.insert(at, change.index);
            blanks.insert(blanks.begin() + i,
                          blanksBeforeDropped_.at({change.source, change.index}));
        }
        // A line written from its record is doubtful no more.
        if (change.kind != Kind::Drop)
            std::erase_if(moved.doubtful,
                          [&](const DoubtfulRecord& d) { return d.index == change.index; });
        if (change.kind == Kind::Insert && listed) {
            gone.erase(at);
            blanks.erase(blanks.begin() + i);
        }
    }

    // Line numbers, counted in one pass over the new content, from source
    // to source in file order.
    void numberMovedSources() {
        std::vector<LineSource*> inFileOrder;
        for (LineSource& moved : write_.movedSources) {
            if (moved.valid)
                inFileOrder.push_back(&moved);
        }
        std::sort(inFileOrder.begin(), inFileOrder.end(),
                  [](const LineSource* a, const LineSource* b) { return a->offset < b->offset; });
        quint64 counted = 0;
        std::size_t lineFeeds = 0;
        for (LineSource* moved : inFileOrder) {
            lineFeeds += lineFeedsIn(write_.content, counted, moved->offset, end_.encoding);
            counted = std::max(counted, moved->offset);
            moved->firstLine = 1 + lineFeeds;
        }
    }

    // The pending records after the rewritten lines.
    void appendPendingLines() {
        QByteArray& content = write_.content;
        const qsizetype contentEnd = content.size();
        if (!planned_.lineEnds.empty() && contentEnd > markLength(end_.encoding) &&
            endsInsideLine(content, end_.encoding))
            content += lineEnd_;
        write_.firstLineAt = content.size() - contentEnd;
        write_.batch = content.mid(contentEnd);
        encodeLines(planned_, category_, end_.encoding, write_.batch, write_.lineEnds);
        content.truncate(contentEnd);
        content += write_.batch;
        write_.appendedAt = contentEnd;
        write_.rewrite = true;
        QByteArray written = write_.batch;
        for (const LineEdit& e : edits_)
            written += e.bytes;
        write_.tally = tallyAppended(end_.tally, written, end_.encoding, content.size());
    }

    QByteArrayView old_;
    const SavePlan::Category& planned_;
    int category_;
    FileEnd end_;
    std::vector<SavePlan::LineChange> changes_;
    QByteArray lineEnd_;
    std::map<std::size_t, LineSource> sources_;
    std::map<std::size_t, std::size_t> copyRoot_;
    std::map<std::size_t, std::vector<LinePlace>> linesOfSource_;
    // The blank lines before each line this save drops, kept so that an
    // undone delete puts the line back among them as it was
    // (LineSource::goneBlanks).
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> blanksBeforeDropped_;
    // Where this save puts back each line it restores, by source and index:
    // a line restored after it goes after it.
    std::map<std::pair<std::size_t, std::size_t>, quint64> restoredAt_;
    bool lastLineDropped_ = false; // this save drops the file's last line
    std::vector<LineEdit> edits_;
    FileWrite write_;
};

} // namespace

FileEnd fileEndOf(QByteArrayView file, const EncodingTally& known) {
    FileEnd end;
    end.size = file.size();
    if (file.isEmpty())
        return end;
    end.tally = tallyOf(file, known);
    end.encoding = appendEncodingOf(file, end.tally);
    end.endsInsideLine =
        file.size() > markLength(end.encoding) && endsInsideLine(file, end.encoding);
    return end;
}

FileWrite planAppend(const SavePlan::Category& planned, int category, const FileEnd& end) {
    FileWrite write;
    write.appendedAt = end.size;
    if (end.endsInsideLine && !planned.lineEnds.empty())
        encodeText(u"\r\n", end.encoding, write.batch);
    write.firstLineAt = write.batch.size();
    encodeLines(planned, category, end.encoding, write.batch, write.lineEnds);
    write.tally =
        tallyAppended(end.tally, write.batch, end.encoding, end.size + write.batch.size());
    return write;
}

FileWrite planRewrite(QByteArrayView old, const SavePlan::Category& planned, int category) {
    return RewritePlan(old, planned, category).plan();
}

std::vector<LineSource> appendedSources(const FileWrite& written,
                                        const SavePlan::Category& planned) {
    std::vector<LineSource> sources;
    qsizetype from = written.firstLineAt;
    for (std::size_t i = 0; i < written.lineEnds.size() && i < planned.appended.size(); ++i) {
        const qsizetype to = written.lineEnds[i];
        LineSource line;
        line.firstPosition = planned.appended[i];
        line.count = 1;
        line.offset = quint64(written.appendedAt + from);
        line.length = quint64(to - from);
        line.hash = lineSourceHash(written.batch.constData() + from, std::size_t(to - from));
        sources.push_back(line);
        from = to;
    }
    return sources;
}
