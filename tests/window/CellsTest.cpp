// How the grids show their cells: integers right-aligned in both, and a
// text that its cell cuts short shown whole in the cell's tooltip.
#include "CategoryInfo.h"
#include "FormFixture.h"

#include <QHelpEvent>
#include <QImage>
#include <QLineEdit>
#include <QToolTip>
#include <map>

namespace {

// Where the ink of a cell's text lies, as the grid paints it: the first and
// last pixel columns, inside the cell's grid lines, that differ from the
// cell's background (its most common colour).
struct Ink {
    int left = -1;
    int right = -1;
};

Ink inkIn(QAbstractItemView* grid, const QModelIndex& index) {
    grid->clearSelection();
    grid->setCurrentIndex({});
    const QImage image = grid->viewport()->grab().toImage();
    const QRect cell = grid->visualRect(index).adjusted(2, 2, -2, -2);
    std::map<QRgb, int> counts;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    for (const auto& [colour, count] : counts) {
        if (count > most) {
            most = count;
            background = colour;
        }
    }
    Ink ink;
    for (int x = cell.left(); x <= cell.right(); ++x) {
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            if (image.pixel(x, y) != background) {
                if (ink.left < 0)
                    ink.left = x - cell.left();
                ink.right = cell.right() - x;
                break;
            }
        }
    }
    return ink;
}

class Cells : public FormTest {
protected:
    // Each integer column's ink close to the right edge of its cell, each
    // text column's close to the left edge.
    void expectNumbersRightAligned(QAbstractItemView* grid, int category) {
        const std::vector<FieldKind> kinds = columnKinds(category);
        for (int c = 0; c < int(kinds.size()); ++c) {
            SCOPED_TRACE(columnCaptions(category)[c].toStdString());
            const Ink ink = inkIn(grid, grid->model()->index(0, c));
            ASSERT_GE(ink.left, 0) << "nothing painted";
            if (kinds[std::size_t(c)] == FieldKind::Integer) {
                EXPECT_LT(ink.right, 10);
                EXPECT_GT(ink.left, 20);
            } else {
                EXPECT_LT(ink.left, 10);
                EXPECT_GT(ink.right, 20);
            }
        }
    }

    // The tooltip the grid shows when the pointer rests on the cell.
    static QString toolTipAt(QAbstractItemView* grid, const QModelIndex& index) {
        // Qt hides a tooltip a moment after it is asked to.
        QToolTip::hideText();
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000));
        const QPoint at = grid->visualRect(index).center();
        QHelpEvent help(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
        QApplication::sendEvent(grid->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }
};

TEST_F(Cells, IntegersAreRightAlignedInTheViewOfEveryCategory) {
    store.deliv.push(Delivery(7, 7, "a", "a", "a", 7, 7, 7, 7));
    store.notdeliv.push(NotDelivery(7, 7, "a", "a", "a", 7, 7, 7));
    store.disc.push(Discount(7, 7, "a", "a", "a", 7, 7, 7, 7, "a"));
    store.gif.push(Gift(7, 7, "a", "a", "a", 7, 7, 7, 7, "a"));
    store.uti.push(Util(7, 7, "a", "a", "a", 7, "a", 7, 7));
    store.rep.push(Repair(7, 7, "a", "a", "a", 7, "a", 7, "a"));
    const char* buttons[] = {"button1", "button2", "button3", "button4", "button5", "button6"};
    for (int k = 0; k < CategoryCount; ++k) {
        SCOPED_TRACE(buttons[k]);
        press(buttons[k]);
        expectNumbersRightAligned(view(), k);
    }
}

TEST_F(Cells, IntegersAreRightAlignedInTheEntryGridAndItsEditor) {
    const char* buttons[] = {"button12", "button22", "button32",
                             "button42", "button52", "button62"};
    for (int k = 0; k < CategoryCount; ++k) {
        SCOPED_TRACE(buttons[k]);
        press(buttons[k]);
        const std::vector<FieldKind> kinds = columnKinds(k);
        QStringList row;
        for (FieldKind kind : kinds)
            row << (kind == FieldKind::Integer ? "7" : "a");
        typeRow(row);
        expectNumbersRightAligned(entry(), k);
        for (int c = 0; c < int(kinds.size()); ++c) {
            entry()->setCurrentCell(0, c);
            QTest::keyClick(entry(), Qt::Key_F2);
            auto* editor = qobject_cast<QLineEdit*>(entry()->indexWidget(entry()->currentIndex()));
            ASSERT_NE(editor, nullptr);
            EXPECT_EQ(bool(editor->alignment() & Qt::AlignRight),
                      kinds[std::size_t(c)] == FieldKind::Integer)
                << c;
            QTest::keyClick(editor, Qt::Key_Escape);
        }
        // The row is left as typed: the next category button asks first.
        dialogs.expectAndAnswer("Очистить");
    }
    // The last button's question is asked by the next one.
    press("button12");
}

TEST_F(Cells, ATextTheCellCutsShortShowsWholeInItsTooltip) {
    const std::string longName =
        "Холодильник двухкамерный с морозильной камерой снизу, No Frost, 2 компрессора";
    store.deliv.push(Delivery(45990, 12, "Белый", longName, "Атлант", 101, 1500, 990, 2));
    press("button1");
    const QModelIndex name = view()->model()->index(0, 3);
    ASSERT_LT(view()->columnWidth(3),
              view()->fontMetrics().horizontalAdvance(QString::fromStdString(longName)));
    EXPECT_EQ(toolTipAt(view(), name), QString::fromStdString(longName));
    // A text that fits needs no tooltip.
    EXPECT_EQ(toolTipAt(view(), view()->model()->index(0, 2)), QString());
    // Widened until it fits, the cell no longer has one.
    view()->setColumnWidth(
        3, view()->fontMetrics().horizontalAdvance(QString::fromStdString(longName)) + 40);
    EXPECT_EQ(toolTipAt(view(), name), QString());

    // The same in the entry grid.
    press("button12");
    type(3, QString::fromStdString(longName));
    EXPECT_EQ(toolTipAt(entry(), entry()->model()->index(0, 3)), QString::fromStdString(longName));
    type(3, "Чайник");
    EXPECT_EQ(toolTipAt(entry(), entry()->model()->index(0, 3)), QString());
}

} // namespace
