// Random runs of load, add, edit, delete, undo, redo and save in two windows
// on one folder, each window's store and corrections as the window has them,
// checked against a plain model: the file as a list of lines, each window as
// what it means each of its records to be and which line it came from.
// After every save the file must hold exactly the model's lines, and after
// every step each window's records must be the model's, and each record it
// lists must have its line in the file or be waiting to be written.

#include "CategoryFiles.h"
#include "CategoryInfo.h"
#include "CategoryLoad.h"
#include "CategoryRefresh.h"
#include "CategorySave.h"
#include "ConflictChoice.h"
#include "RecordEditing.h"
#include "TemporaryFolder.h"

#include <QUndoStack>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <random>

namespace {

constexpr int repair = 5;

// Records that share no field but the kind, so that only a record's own
// line, changed in its name, is alike enough to be taken for it.
Repair repairNamed(int n, const QString& name) {
    const std::string s = std::to_string(n);
    return Repair(n, 1000 + n, "цвет " + s, name.toStdString(), "марка " + s, 2000 + n,
                  "причина " + s, 3000 + n, "сложность " + s);
}

// What a window means one of its records to be.
struct Meant {
    QByteArray text;
    bool removed = false;
    int line = -1;   // the file line (by id) it was read from or written to
    QByteArray base; // that line's text as the window last read or wrote it
    bool dirty() const {
        return (line >= 0 && (removed || text != base)) || (line < 0 && !removed);
    }
};

struct FileLine {
    int id;
    QByteArray text;
};

struct Window {
    Objects store;
    RecordEditing editing{store};
    std::vector<Meant> meant; // by queue position
    // The model's undo steps: the records a step touched, before and after;
    // an edit changes texts, a delete or an add what is removed.
    struct Step {
        bool texts = false;
        std::vector<std::pair<std::size_t, Meant>> before, after;
    };
    std::vector<Step> undo, redo;
};

class TwoWindows : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        ASSERT_TRUE(workingDirectory_.enter(folder_.path()));
        for (int k = 0; k < CategoryCount; ++k)
            TemporaryFolder::writeFile(categoryFileName(k), {});
        QByteArray bytes;
        for (int i = 0; i < 3; ++i) {
            const QByteArray text =
                formatLine(repairNamed(next_, QStringLiteral("Запись %1").arg(next_)));
            ++next_;
            file_.push_back({nextLine_++, text});
            bytes += text;
        }
        TemporaryFolder::writeFile(QStringLiteral("Repair.txt"), bytes);
    }
    void TearDown() override { workingDirectory_.leave(); }

    // The window's load: the program's, and the model's refresh.
    void load(Window& w) {
        const CategoryFileNames names = defaultCategoryFileNames();
        LoadResult loaded = loadCategoryFiles(names);
        appendOrRefresh(w.store, std::move(loaded.records),
                        takeSnapshots(names, categoriesToRefresh(w.store)), &loaded.summary);
        refreshModel(w);
    }

    void refreshModel(Window& w) {
        std::vector<bool> linked(std::size_t(nextLine_), false);
        bool anyFound = false, anyLinked = false;
        for (const Meant& m : w.meant) {
            if (m.line < 0)
                continue;
            anyLinked = true;
            const FileLine* l = lineById(m.line);
            anyFound = anyFound || (l && l->text == m.base);
        }
        const bool anew = anyLinked && !anyFound;
        for (Meant& m : w.meant) {
            if (m.line < 0)
                continue;
            const FileLine* l = anew ? nullptr : lineById(m.line);
            if (l) {
                linked[std::size_t(m.line)] = true;
                if (l->text == m.base)
                    continue;
                // Changed there: a conflict under a correction here.
                if (!m.dirty())
                    m.text = l->text;
                m.base = l->text;
                continue;
            }
            // Removed there.
            if (m.removed || m.text == m.base)
                m.removed = true;
            m.line = -1; // a correction here stays: it waits to be restored
        }
        for (const FileLine& l : file_) {
            if (!linked[std::size_t(l.id)])
                w.meant.push_back({l.text, false, l.id, l.text});
        }
    }

    // True when the window had something to write.
    bool save(Window& w, std::mt19937& random) {
        const CategoryFileNames names = defaultCategoryFileNames();
        const bool correcting =
            !w.store.changedPositions(repair).empty() || w.store.pendingCount(repair) > 0;
        const bool inPlace = sourcesInPlace(
            w.store, repair, TemporaryFolder::readFile(QStringLiteral("Repair.txt")));
        const bool readBefore = !w.store.sources(repair).empty();
        refreshChangedFiles(w.store, names);
        if (correcting && readBefore && !inPlace)
            refreshModel(w);
        // Every conflict answered, at random.
        const auto conflicts = w.store.conflicts(repair);
        for (const auto& [position, conflict] : conflicts) {
            Meant& m = w.meant[position];
            // A line removed there is let go: restored, it would be a second
            // line of one record beside another window's, which the refresh
            // may pair either way (the window tests restore).
            if (conflict.removedThere) {
                answerConflict(w.store, repair, position, ConflictAnswer::AgreeToRemoval);
                m.removed = true;
            } else if (random() % 2 == 0) {
                answerConflict(w.store, repair, position, ConflictAnswer::KeepMine);
            } else {
                answerConflict(w.store, repair, position, ConflictAnswer::TakeTheirs);
                m.text = m.base;
                m.removed = false;
            }
        }
        savePending(w.store, names);
        // The model's save: against the file as it is.
        for (Meant& m : w.meant) {
            if (m.line >= 0 && m.removed) {
                std::erase_if(file_, [&](const FileLine& l) { return l.id == m.line; });
                m.line = -1;
            } else if (m.line >= 0 && m.text != m.base) {
                for (FileLine& l : file_) {
                    if (l.id == m.line)
                        l.text = m.text;
                }
                m.base = m.text;
            }
        }
        for (Meant& m : w.meant) {
            if (m.line < 0 && !m.removed) {
                m.line = nextLine_++;
                m.base = m.text;
                file_.push_back({m.line, m.text});
            }
        }
        checkFile();
        return correcting;
    }

    void add(Window& w) {
        const Repair record = repairNamed(next_, QStringLiteral("Новая %1").arg(next_));
        ++next_;
        w.store.pushPending(record);
        const std::size_t p = w.store.size(repair) - 1;
        w.editing.recordAdded(repair, p);
        Meant gone{formatLine(record), true, -1, {}};
        Meant added{formatLine(record), false, -1, {}};
        w.meant.push_back(added);
        push(w, {false, {{p, gone}}, {{p, added}}});
    }

    std::optional<std::size_t> anyListed(Window& w, std::mt19937& random) {
        std::vector<std::size_t> listed;
        for (std::size_t p = 0; p < w.meant.size(); ++p) {
            if (!w.meant[p].removed)
                listed.push_back(p);
        }
        if (listed.empty())
            return std::nullopt;
        return listed[random() % listed.size()];
    }

    void edit(Window& w, std::mt19937& random) {
        const std::optional<std::size_t> p = anyListed(w, random);
        if (!p)
            return;
        const QString name = QStringLiteral("Правка %1").arg(next_++);
        Repair record = w.store.rep[*p];
        record.name = name.toStdString();
        ASSERT_FALSE(w.editing.editCell(repair, *p, 3, name).has_value());
        Meant after = w.meant[*p];
        after.text = formatLine(record);
        push(w, {true, {{*p, w.meant[*p]}}, {{*p, after}}});
        w.meant[*p] = after;
    }

    void remove(Window& w, std::mt19937& random) {
        const std::optional<std::size_t> p = anyListed(w, random);
        if (!p)
            return;
        w.editing.removeRecords(repair, {*p});
        Meant after = w.meant[*p];
        after.removed = true;
        push(w, {false, {{*p, w.meant[*p]}}, {{*p, after}}});
        w.meant[*p] = after;
    }

    static void push(Window& w, Window::Step step) {
        w.undo.push_back(std::move(step));
        w.redo.clear();
    }

    // Undo (`back`) or redo: only the part of each record the step changed.
    static void step(Window& w, bool back) {
        auto& from = back ? w.undo : w.redo;
        auto& to = back ? w.redo : w.undo;
        ASSERT_EQ(back ? w.editing.undoStack().canUndo() : w.editing.undoStack().canRedo(),
                  !from.empty());
        if (from.empty())
            return;
        if (back)
            w.editing.undoStack().undo();
        else
            w.editing.undoStack().redo();
        const Window::Step s = from.back();
        from.pop_back();
        for (const auto& [p, m] : back ? s.before : s.after) {
            if (s.texts)
                w.meant[p].text = m.text;
            else
                w.meant[p].removed = m.removed;
        }
        to.push_back(s);
    }

    void checkFile() {
        QList<QByteArray> lines =
            TemporaryFolder::readFile(QStringLiteral("Repair.txt")).split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        std::vector<QByteArray> actual, expected;
        for (const QByteArray& l : lines)
            actual.push_back(l + '\n');
        for (const FileLine& l : file_)
            expected.push_back(l.text);
        std::vector<QByteArray> inOrder = actual;
        std::sort(actual.begin(), actual.end());
        std::sort(expected.begin(), expected.end());
        if (actual != expected) {
            std::string both = "file:\n";
            for (const QByteArray& l : actual)
                both += l.toStdString();
            both += "model:\n";
            for (const QByteArray& l : expected)
                both += l.toStdString();
            FAIL() << "after step " << steps_ << "\n" << both;
        }
        // Where a line was put back is the program's to say: the model
        // takes the file's order.
        std::stable_sort(file_.begin(), file_.end(), [&](const FileLine& x, const FileLine& y) {
            return std::find(inOrder.begin(), inOrder.end(), x.text) <
                   std::find(inOrder.begin(), inOrder.end(), y.text);
        });
    }

    // Once a window has read the file (a load or a save that wrote), each record it
    // lists has its line in the file, or waits to be written.
    void checkListed(const Window& w) {
        checkWindow(w, "the window");
        if (HasFatalFailure())
            return;
        const QByteArray bytes = TemporaryFolder::readFile(QStringLiteral("Repair.txt"));
        for (std::size_t p = 0; p < w.meant.size(); ++p) {
            if (w.store.isRemoved(repair, p))
                continue;
            const bool waits = w.store.isChanged(repair, p) || w.store.isAdded(repair, p) ||
                               w.store.conflictAt(repair, p);
            ASSERT_TRUE(waits || bytes.contains(formatLine(w.store.rep[p])))
                << "record " << p << " after step " << steps_ << ": "
                << formatLine(w.store.rep[p]).toStdString() << "\nfile:\n"
                << bytes.toStdString() << "base " << w.meant[p].base.toStdString() << " line "
                << w.meant[p].line;
        }
    }

    void checkWindow(const Window& w, const char* which) {
        ASSERT_EQ(w.store.size(repair), w.meant.size()) << which << " after step " << steps_;
        for (std::size_t p = 0; p < w.meant.size(); ++p) {
            const QByteArray text = formatLine(w.store.rep[p]);
            ASSERT_EQ(text, w.meant[p].text)
                << which << " record " << p << " after step " << steps_;
            ASSERT_EQ(w.store.isRemoved(repair, p), w.meant[p].removed)
                << which << " record " << p << " after step " << steps_;
        }
    }

    const FileLine* lineById(int id) const {
        for (const FileLine& l : file_) {
            if (l.id == id)
                return &l;
        }
        return nullptr;
    }

    std::vector<FileLine> file_;
    int nextLine_ = 0;
    int next_ = 1;
    int steps_ = 0;

private:
    TemporaryFolder folder_;
    WorkingDirectory workingDirectory_;
};

TEST_P(TwoWindows, EverySaveLeavesTheFileAsThePlainModelSays) {
    std::mt19937 random(GetParam());
    Window a, b;
    load(a);
    load(b);
    for (steps_ = 1; steps_ <= 80; ++steps_) {
        Window& w = random() % 2 == 0 ? a : b;
        const unsigned op = random() % 8;
        if (std::getenv("TWO_WINDOWS_TRACE"))
            std::printf("step %d: %s op %u\n", steps_, &w == &a ? "A" : "B", op);
        switch (op) {
        case 0:
            load(w);
            checkListed(w);
            break;
        case 1:
            add(w);
            break;
        case 2:
        case 3:
            edit(w, random);
            break;
        case 4:
            remove(w, random);
            break;
        case 5:
            step(w, true);
            break;
        case 6:
            step(w, false);
            break;
        case 7:
            // A save that writes reads the file first: the window then
            // lists it as it is.
            if (save(w, random))
                checkListed(w);
            break;
        }
        if (std::getenv("TWO_WINDOWS_TRACE")) {
            for (std::size_t p = 0; p < w.meant.size(); ++p)
                std::printf(
                    "  %zu model[%s%s line %d base %s] program[%s%s%s%s]\n", p,
                    w.meant[p].text.chopped(2).constData(), w.meant[p].removed ? " removed" : "",
                    w.meant[p].line,
                    w.meant[p]
                        .base.chopped(std::min<qsizetype>(2, w.meant[p].base.size()))
                        .constData(),
                    p < w.store.size(repair) ? formatLine(w.store.rep[p]).chopped(2).constData()
                                             : "-",
                    p < w.store.size(repair) && w.store.isRemoved(repair, p) ? " removed" : "",
                    p < w.store.size(repair) && w.store.isChanged(repair, p) ? " changed" : "",
                    p < w.store.size(repair) && w.store.conflictAt(repair, p) ? " conflict" : "");
            std::printf("  file: %s\n", TemporaryFolder::readFile(QStringLiteral("Repair.txt"))
                                            .replace("\r\n", " | ")
                                            .constData());
        }
        if (HasFatalFailure())
            return;
        checkWindow(a, "A");
        checkWindow(b, "B");
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, TwoWindows, ::testing::Range(1u, 41u),
                         [](const auto& info) { return "seed_" + std::to_string(info.param); });

} // namespace
