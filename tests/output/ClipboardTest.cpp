/*
 * Checks what Ctrl+C in a table view puts on the clipboard, as tab-separated text and as an HTML
 * table. Each test builds a fixture and a grid over one category of its store, selects cells,
 * presses the keys and compares the clipboard with text built from the fixture's own cells. The
 * HTML is first read back by a small Python script, so the checks concern cells and alignment
 * rather than exact markup. The clipboard is shared by the whole application, so it is emptied
 * before each copy. Every test runs once per category.
 */
#include "CategoryInfo.h"
#include "DirectHost.h"
#include "OutputCommands.h"
#include "OutputFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

namespace {

// Reads an HTML table the way an office program's import would: each row's
// cells, and whether each was marked as a number (right-aligned).
const char* const htmlReader = R"(
import html.parser, json, sys
class Table(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(); self.rows = []; self.cell = None
    def handle_starttag(self, tag, attrs):
        if tag == 'tr': self.rows.append([])
        if tag in ('td', 'th'):
            self.cell = ['', tag, dict(attrs).get('align') == 'right']
    def handle_endtag(self, tag):
        if tag in ('td', 'th'): self.rows[-1].append(self.cell); self.cell = None
    def handle_data(self, data):
        if self.cell is not None: self.cell[0] += data
t = Table(); t.feed(sys.stdin.read()); json.dump(t.rows, sys.stdout)
)";

// A grid over one category of the fixture, with the output commands.
struct Grid {
    // The tab widget takes ownership of the view through addTab. The window is shown, activated
    // and focused before any key is sent, since Qt matches window shortcuts against the active
    // window. The wait is an EXPECT because an ASSERT returns from the function, which GoogleTest
    // does not allow in a constructor.
    explicit Grid(const Objects& store, int category) : model(store, category) {
        view = new QTableView;
        tabs.addTab(view, QStringLiteral("Просмотр"));
        view->setModel(&model);
        installOutputCommands(tabs, store, view, &tabs, directHost());
        tabs.show();
        QApplication::setActiveWindow(&tabs);
        view->setFocus();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&tabs));
    }
    // Both corners are inclusive and count view rows, not records: select(0, 0, 1, 3) takes two
    // rows of four cells.
    void select(int top, int left, int bottom, int right) {
        view->selectionModel()->select(
            QItemSelection(model.index(top, left), model.index(bottom, right)),
            QItemSelectionModel::ClearAndSelect);
        // NoUpdate moves the current cell without touching the selection just made.
        view->selectionModel()->setCurrentIndex(model.index(top, left),
                                                QItemSelectionModel::NoUpdate);
    }
    // Clearing first keeps data left by an earlier test from passing for the result of a copy that
    // did nothing.
    void copy() {
        QApplication::clipboard()->clear();
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    }

    // Declared before the tabs so that it is destroyed after them: the view, a child of the tabs,
    // never outlives its model.
    CategoryTableModel model;
    QTabWidget tabs;
    QTableView* view = nullptr;
};

struct Block {
    // Record numbers in the fixture, in the order the copy must show them. After a sort they
    // differ from the view's row numbers.
    std::vector<int> rows;
    std::vector<int> columns;
};

// The tab-separated text a copy of `block` must give.
QString expectedText(const OutputFixture& fixture, int category, const Block& block) {
    // Tabs go between cells and none after the last, while every line, the final one included,
    // ends in a newline. Two rows of four columns give three lines with three tabs each, the
    // captions first.
    const QStringList captions = columnCaptions(category);
    QString text;
    for (std::size_t i = 0; i < block.columns.size(); ++i)
        text += (i ? QStringLiteral("\t") : QString()) + captions[block.columns[i]];
    text += u'\n';
    for (int row : block.rows) {
        for (std::size_t i = 0; i < block.columns.size(); ++i)
            text += (i ? QStringLiteral("\t") : QString()) +
                    fixture.cells[std::size_t(category)][std::size_t(row)][block.columns[i]];
        text += u'\n';
    }
    return text;
}

// The ASSERTs here leave only this function; the calling test goes on, though it is already marked
// as failed.
void expectHtml(const OutputFixture& fixture, int category, const Block& block,
                const QString& html) {
    // The script takes the HTML on standard input and prints JSON: a list of rows, each cell being
    // its text, its tag and whether it is right-aligned.
    const QByteArray parsed =
        runProgram(QStringLiteral(PYTHON3), {QStringLiteral("-c"), QString::fromUtf8(htmlReader)},
                   html.toUtf8());
    // Output that is not valid JSON gives an empty array, so a failed run shows up in the row
    // count below, which expects at least the caption row.
    const QJsonArray rows = QJsonDocument::fromJson(parsed).array();
    ASSERT_EQ(rows.size(), qsizetype(block.rows.size() + 1));
    const QStringList captions = columnCaptions(category);
    const std::vector<FieldKind> kinds = columnKinds(category);
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QJsonArray cells = rows[r].toArray();
        ASSERT_EQ(cells.size(), qsizetype(block.columns.size())) << "row " << r;
        for (qsizetype c = 0; c < cells.size(); ++c) {
            const int column = block.columns[std::size_t(c)];
            const QJsonArray cell = cells[c].toArray();
            if (r == 0) {
                EXPECT_EQ(cell[0].toString(), captions[column]);
                EXPECT_EQ(cell[1].toString(), QStringLiteral("th"));
                continue;
            }
            // Row 0 of the HTML holds the captions, so the data starts one further down.
            const int row = block.rows[std::size_t(r - 1)];
            EXPECT_EQ(cell[0].toString(),
                      fixture.cells[std::size_t(category)][std::size_t(row)][column])
                << "row " << row << " column " << column;
            // Compared for equality, so a right-aligned text fails just as a number without
            // alignment does.
            EXPECT_EQ(cell[2].toBool(), kinds[std::size_t(column)] == FieldKind::Integer)
                << "a number must be marked as one, a text must not; column " << column;
        }
    }
}

class ClipboardTest : public ::testing::TestWithParam<int> {};

TEST_P(ClipboardTest, CopiesABlockOfCellsWithCaptionsAsTextAndHtml) {
    const int category = GetParam();
    OutputFixture fixture;
    Grid grid(fixture.store, category);
    // Rows 0 and 1, columns 0 to 3: a negative number, an empty text, a quote.
    grid.select(0, 0, 1, 3);
    grid.copy();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    const Block block{{0, 1}, {0, 1, 2, 3}};
    EXPECT_EQ(data->text(), expectedText(fixture, category, block));
    ASSERT_TRUE(data->hasHtml());
    expectHtml(fixture, category, block, data->html());
}

// The sort comes before the selection, because the selection is made by view rows. Since view rows
// 0 and 1 then show records 2 and 0, the expected block lists {2, 0}; a copy in the store's order
// would fail.
TEST_P(ClipboardTest, CopiesSelectedRowsWholeInTheViewsOrder) {
    const int category = GetParam();
    OutputFixture fixture;
    Grid grid(fixture.store, category);
    // Sorted by the first column descending (3000…, 1000…, -250), view
    // rows 0 and 1 show records 2 and 0.
    grid.model.sortBy(0, SortOrder::Descending);
    const int last = grid.model.columnCount() - 1;
    // The Rows flag extends the selection to whole rows.
    grid.view->selectionModel()->select(
        QItemSelection(grid.model.index(0, 0), grid.model.index(1, last)),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    grid.copy();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    Block block{{2, 0}, {}};
    for (int column = 0; column <= last; ++column)
        block.columns.push_back(column);
    EXPECT_EQ(data->text(), expectedText(fixture, category, block));
    expectHtml(fixture, category, block, data->html());
}

// Starts from a single selected cell, so the copy can match only if Ctrl+A widened the selection
// to every column. The filter leaves one record, and those it hides must not reach the clipboard.
TEST_P(ClipboardTest, SelectAllThenCopyTakesEveryShownRecord) {
    const int category = GetParam();
    OutputFixture fixture;
    Grid grid(fixture.store, category);
    grid.model.setFilter(QStringLiteral("Мечта")); // only record 1 lists
    ASSERT_EQ(grid.model.rowCount(), 1);
    grid.select(0, 0, 0, 0);
    QTest::keyClick(grid.view, Qt::Key_A, Qt::ControlModifier);
    grid.copy();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    Block block{{1}, {}};
    for (int column = 0; column < grid.model.columnCount(); ++column)
        block.columns.push_back(column);
    EXPECT_EQ(data->text(), expectedText(fixture, category, block));
}

// Range leaves out its upper end, so the parameters are the valid category indexes from 0 on.
INSTANTIATE_TEST_SUITE_P(
    EveryCategory, ClipboardTest, ::testing::Range(0, CategoryCount), [](const auto& info) {
        // A file called Delivery.txt gives the test name Delivery. The base name must be unique
        // and made of letters, digits and underscores, as GoogleTest requires.
        return QFileInfo(categoryFileName(info.param)).completeBaseName().toStdString();
    });

} // namespace
