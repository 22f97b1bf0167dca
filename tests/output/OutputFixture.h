#pragma once

#include "CategoryInfo.h"
#include "CategoryTableModel.h"
#include "Objects.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// A store whose every category holds the same small set of records, made
// field by field from the category's table, and what each cell must read.
// Row 0 holds Cyrillic texts, row 1 an empty text, a text with a quote and
// a negative number, row 2 texts with HTML's special characters.
struct OutputFixture {
    static constexpr int rows = 3;

    Objects store;
    // cells[category][row][column], as the grid shows them.
    std::vector<std::vector<QStringList>> cells;

    OutputFixture() {
        cells.resize(CategoryCount);
        forEachCategory([&]<class Leaf>(std::type_identity<Leaf>) {
            const int category = CategoryTraits<Leaf>::index;
            for (int row = 0; row < rows; ++row) {
                Leaf record;
                QStringList shown;
                int column = 0;
                for (const auto& field : CategoryTraits<Leaf>::fields) {
                    if (field.kind() == FieldKind::Integer) {
                        const int value = integerAt(row, column);
                        record.*field.integer = value;
                        shown << QString::number(value);
                    } else {
                        const QString text = textAt(row, column);
                        record.*field.text = text.toStdString();
                        shown << text;
                    }
                    ++column;
                }
                store.queue<Leaf>().push(record);
                cells[std::size_t(category)].push_back(shown);
            }
        });
    }

    static int integerAt(int row, int column) {
        if (row == 1 && column == 0)
            return -250;
        return (row + 1) * 1000 + column * 7;
    }
    static QString textAt(int row, int column) {
        switch (row) {
        case 0:
            return QStringLiteral("Холодильник №%1").arg(column);
        case 1:
            return column == 2 ? QString() : QStringLiteral("Печь \"Мечта\" %1").arg(column);
        default:
            return QStringLiteral("<b>A&B</b> %1").arg(column);
        }
    }
};

// Runs a program, feeding it `input`; fails the test unless it exits with 0.
inline QByteArray runProgram(const QString& program, const QStringList& arguments,
                             const QByteArray& input = {}) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        ADD_FAILURE() << "cannot start " << program.toStdString();
        return {};
    }
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

inline QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
