#pragma once

// Types a text into one cell of the entry grid as the operator does, for the
// helper processes that drive a real window to the moment they end abruptly:
// F2 opens the cell's editor, each character is a key press, Return commits.
// A cell without an editor ends the process, since nothing after it means
// anything.

#include <QApplication>
#include <QKeyEvent>
#include <QTableWidget>
#include <QTest>
#include <cstdio>
#include <cstdlib>

inline void typeIntoCell(QTableWidget* grid, int column, const QString& text) {
    grid->setCurrentCell(0, column);
    QTest::keyClick(grid, Qt::Key_F2);
    QWidget* editor = grid->indexWidget(grid->model()->index(0, column));
    if (!editor) {
        std::fprintf(stderr, "no editor in column %d\n", column);
        std::exit(3);
    }
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(editor, &press);
    }
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
}
