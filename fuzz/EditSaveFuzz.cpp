// Corrections and saves against a plain model of the file's lines: random
// runs of add, edit, delete, undo, redo and save on one category file. After
// every save the file must read back as the model's records in the model's
// order, every line the run did not touch must keep its text, and nothing
// may be left to save.
//
// Input: byte 0 the number of first lines (0 to 15), then one byte per
// first line for its kind, one byte saying whether the last has a line
// end, then one byte per step (its low bits the step, the rest which
// record it takes).

#include "FuzzSupport.h"

#include "CategoryFiles.h"
#include "CategoryLine.h"
#include "CategoryLoad.h"
#include "CategorySave.h"
#include "FileText.h"
#include "RecordEditing.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <optional>
#include <vector>

namespace {

constexpr int repair = 5;

QByteArray firstLine(int kind, int i) {
    const QByteArray n = QByteArray::number(i);
    switch (kind % 5) {
    case 0:
        return n + ";1;Серый;Утюг " + n + ";Tefal;1;Не греет;5;Низкая";
    case 1:
        return ""; // blank
    case 2:
        return n + ";2;Белый"; // short
    case 3:
        return "тридцать;1;a;Плита " + n + ";m;1;c;1;d"; // an integer read as 0
    default: {
        QByteArray out; // Windows-1251
        encodeText(QString::fromUtf8("5;1;Синий;Миксер " + n + ";Bosch;1;Шум;2;Низкая"),
                   FileEncoding::Windows1251, out);
        return out;
    }
    }
}

// The model: the file as slots of lines in order, and the records.
struct Slot {
    int record = -1;      // the record whose line it is; -1 for a blank line
    QByteArray text;      // its text as last written, without the line end
    bool present = true;  // false once a save dropped the record's line
    bool touched = false; // a step involved its record since the last save
};

struct ModelRecord {
    Repair value;
    bool alive = true;
    int slot = -1; // none until a save writes it
};

QByteArray textOf(const Repair& r) {
    QByteArray line = formatLine(r);
    line.chop(2);
    return line;
}

// The lines of the file's bytes, without their line ends (a last empty piece
// is no line).
std::vector<QByteArray> linesOf(const QByteArray& bytes) {
    std::vector<QByteArray> lines;
    qsizetype at = 0;
    while (at < bytes.size()) {
        qsizetype lf = bytes.indexOf('\n', at);
        const qsizetype end = lf < 0 ? bytes.size() : lf;
        QByteArray line = bytes.mid(at, end - at);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.push_back(line);
        at = lf < 0 ? bytes.size() : lf + 1;
    }
    return lines;
}

class Run {
public:
    explicit Run(const QString& folder) {
        names_ = defaultCategoryFileNames();
        for (QString& name : names_)
            name = QDir(folder).filePath(name);
    }

    void writeFirst(const uint8_t* data, std::size_t size, std::size_t& at) {
        const int count = at < size ? data[at++] % 16 : 0;
        QByteArray bytes;
        for (int i = 0; i < count; ++i) {
            const int kind = at < size ? data[at++] : 0;
            const QByteArray line = firstLine(kind, i);
            Slot slot;
            slot.text = line;
            if (!line.isEmpty()) {
                slot.record = int(records_.size());
                ModelRecord r;
                readLine(r.value, QString()); // replaced by the load below
                r.slot = int(slots_.size());
                records_.push_back(r);
            }
            slots_.push_back(slot);
            bytes += line;
            if (i + 1 < count)
                bytes += "\r\n";
        }
        const bool lastEnds = at < size ? data[at++] % 2 != 0 : true;
        if (count > 0 && lastEnds)
            bytes += "\r\n";
        // A blank last line without a line end is no line at all.
        if (count > 0 && !lastEnds && slots_.back().record < 0)
            slots_.pop_back();
        for (int k = 0; k < CategoryCount; ++k) {
            QFile file(names_[k]);
            FUZZ_CHECK(file.open(QIODevice::WriteOnly), "cannot write %d", k);
            if (k == repair)
                file.write(bytes);
        }
        appendLoaded(store_, loadCategoryFiles(names_).records);
        FUZZ_CHECK(store_.rep.size() == records_.size(), "%zu records loaded, %zu lines",
                   store_.rep.size(), records_.size());
        for (std::size_t p = 0; p < records_.size(); ++p)
            records_[p].value = store_.rep[p];
    }

    void step(uint8_t byte) {
        const int which = byte >> 3;
        switch (byte % 8) {
        case 0:
        case 1:
            return add();
        case 2:
        case 3:
            return edit(which);
        case 4:
            return remove(which);
        case 5:
            return undo();
        case 6:
            return redo();
        default:
            return save();
        }
    }

    void save() {
        savePending(store_, names_);
        FUZZ_CHECK(store_.changeCount() == 0, "%zu changes left after a save",
                   store_.changeCount());
        // The model's save: new alive records get slots at the end in queue
        // order, however their deletes were undone; removed ones lose their
        // lines, restored ones get theirs back.
        std::sort(pending_.begin(), pending_.end());
        for (int p : pending_) {
            ModelRecord& r = records_[std::size_t(p)];
            if (r.alive && r.slot < 0) {
                r.slot = int(slots_.size());
                slots_.push_back({p, textOf(r.value), true, true});
            }
        }
        pending_.clear();
        for (ModelRecord& r : records_) {
            if (r.slot >= 0)
                slots_[std::size_t(r.slot)].present = r.alive;
        }
        ++generation_;
        check();
    }

    void check() {
        QFile file(names_[repair]);
        FUZZ_CHECK(file.open(QIODevice::ReadOnly), "cannot read the file");
        const QByteArray bytes = file.readAll();
        const std::vector<QByteArray> lines = linesOf(bytes);
        Objects fresh;
        appendLoaded(fresh, loadCategoryFiles(names_).records);
        std::size_t line = 0, record = 0;
        for (Slot& slot : slots_) {
            if (!slot.present)
                continue;
            FUZZ_CHECK(line < lines.size(), "the file has %zu lines, the model more", lines.size());
            if (slot.record < 0 || !slot.touched) {
                FUZZ_CHECK(lines[line] == slot.text, "line %zu: \"%s\" instead of \"%s\" in:\n%s",
                           line + 1, lines[line].constData(), slot.text.constData(),
                           bytes.constData());
            }
            if (slot.record >= 0) {
                FUZZ_CHECK(record < fresh.rep.size(), "fewer records than the model's");
                const Repair& want = records_[std::size_t(slot.record)].value;
                FUZZ_CHECK(textOf(fresh.rep[record]) == textOf(want),
                           "line %zu reads \"%s\", not \"%s\"", line + 1,
                           textOf(fresh.rep[record]).constData(), textOf(want).constData());
                ++record;
            }
            slot.text = lines[line];
            slot.touched = false;
            ++line;
        }
        FUZZ_CHECK(line == lines.size(), "the file has %zu lines, the model %zu", lines.size(),
                   line);
        FUZZ_CHECK(record == fresh.rep.size(), "%zu records read back, the model %zu",
                   fresh.rep.size(), record);
    }

private:
    struct Step {
        enum Kind { Add, Edit, Remove } kind;
        int record;
        Repair before, after;
        unsigned generation = 0;
    };

    // The alive record number `which` picks, in queue order.
    std::optional<int> pick(int which) const {
        std::vector<int> alive;
        for (std::size_t p = 0; p < records_.size(); ++p) {
            if (records_[p].alive)
                alive.push_back(int(p));
        }
        if (alive.empty())
            return std::nullopt;
        return alive[std::size_t(which) % alive.size()];
    }

    void touch(int p) {
        if (records_[std::size_t(p)].slot >= 0)
            slots_[std::size_t(records_[std::size_t(p)].slot)].touched = true;
    }

    void add() {
        const int n = counter_++;
        Repair r(n, 1, "Зелёный", "Новый " + std::to_string(n), "LG", 1, "Нет", 1, "Низкая");
        store_.pushPending(r);
        editing_.recordAdded(repair, store_.rep.size() - 1);
        records_.push_back({r, true, -1});
        const int p = int(records_.size()) - 1;
        pending_.push_back(p);
        push({Step::Add, p, r, r, generation_});
    }

    void edit(int which) {
        const std::optional<int> p = pick(which);
        if (!p)
            return;
        const QString name = QStringLiteral("Правка %1").arg(counter_++);
        FUZZ_CHECK(!editing_.editCell(repair, std::size_t(*p), 3, name), "edit refused");
        Step s{Step::Edit, *p, records_[std::size_t(*p)].value, {}, generation_};
        s.after = s.before;
        s.after.name = name.toStdString();
        records_[std::size_t(*p)].value = s.after;
        touch(*p);
        push(s);
    }

    void remove(int which) {
        const std::optional<int> p = pick(which);
        if (!p)
            return;
        editing_.removeRecords(repair, {std::size_t(*p)});
        records_[std::size_t(*p)].alive = false;
        touch(*p);
        push({Step::Remove, *p, {}, {}, generation_});
    }

    void push(const Step& s) {
        done_.push_back(s);
        undone_.clear();
    }

    void setAlive(int p, bool alive) {
        ModelRecord& r = records_[std::size_t(p)];
        r.alive = alive;
        // Brought back after a save left it out: pending again.
        if (alive && r.slot < 0 && std::find(pending_.begin(), pending_.end(), p) == pending_.end())
            pending_.push_back(p);
        touch(p);
    }

    void undo() {
        if (done_.empty())
            return;
        FUZZ_CHECK(editing_.undoStack().canUndo(), "the stack has nothing to undo");
        editing_.undoStack().undo();
        const Step s = done_.back();
        done_.pop_back();
        if (s.kind == Step::Edit) {
            records_[std::size_t(s.record)].value = s.before;
            touch(s.record);
        } else {
            setAlive(s.record, s.kind == Step::Remove);
        }
        undone_.push_back(s);
    }

    void redo() {
        if (undone_.empty())
            return;
        FUZZ_CHECK(editing_.undoStack().canRedo(), "the stack has nothing to redo");
        editing_.undoStack().redo();
        const Step s = undone_.back();
        undone_.pop_back();
        if (s.kind == Step::Edit) {
            records_[std::size_t(s.record)].value = s.after;
            touch(s.record);
        } else {
            setAlive(s.record, s.kind == Step::Add);
        }
        done_.push_back(s);
    }

    CategoryFileNames names_;
    Objects store_;
    RecordEditing editing_{store_};
    std::vector<Slot> slots_;
    std::vector<ModelRecord> records_;
    std::vector<int> pending_;
    std::vector<Step> done_, undone_;
    unsigned generation_ = 0;
    int counter_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    QTemporaryDir folder;
    FUZZ_CHECK(folder.isValid(), "no temporary folder");
    Run run(folder.path());
    std::size_t at = 0;
    run.writeFirst(data, size, at);
    for (; at < size && at < 64; ++at)
        run.step(data[at]);
    run.save();
    return 0;
}
