#pragma once

#include "CaseName.h"
#include "CategoryInfo.h"
#include "MyForm.h"
#include "Objects.h"
#include "TemporaryFolder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

// Holds a category file's lock as another window's save does, so that a
// load or save waits for it until the test lets it go on.
class HeldLock {
public:
    explicit HeldLock(const char* name) : fd_(::open(name, O_RDWR | O_CLOEXEC)) {
        struct flock request {};
        request.l_type = F_WRLCK;
        request.l_whence = SEEK_SET;
        locked_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &request) == 0;
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool locked() const { return locked_; }
    void release() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    bool locked_ = false;
};

// Answers the window's modal dialogs the way an operator would: each dialog
// that opens takes the next expected answer, a button chosen by its text.
// A dialog that nobody expected is a test failure; it is then dismissed
// with its escape button so that the test cannot hang.
class DialogWatcher {
public:
    DialogWatcher() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { answerOpenDialog(); });
        timer_.start();
    }

    // The button to click by its text; "<Return>" or "<Escape>" press that
    // key in the dialog instead.
    void expectAndAnswer(const QString& buttonText) { answers_.push_back(buttonText); }

    // The buttons of each dialog seen, by their texts, in order; the default
    // one marked "(default)", the one Esc presses "(escape)".
    const std::vector<QStringList>& seenButtons() const { return buttons_; }

    // The text and informative text of each dialog seen, in order.
    const QStringList& seen() const { return seen_; }
    QString last() const { return seen_.isEmpty() ? QString() : seen_.last(); }
    bool allAnswered() const { return answers_.empty(); }

private:
    void answerOpenDialog() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen_ << box->text() + u'\n' + box->informativeText();
        QStringList texts;
        for (QAbstractButton* button : box->buttons()) {
            QString text = button->text();
            if (button == box->defaultButton())
                text += QStringLiteral(" (default)");
            if (button == box->escapeButton())
                text += QStringLiteral(" (escape)");
            texts << text;
        }
        buttons_.push_back(texts);
        if (answers_.empty()) {
            ADD_FAILURE() << "unexpected dialog: " << seen_.last().toStdString();
            dismiss(box);
            return;
        }
        const QString answer = answers_.front();
        answers_.pop_front();
        if (answer == QStringLiteral("<Return>") || answer == QStringLiteral("<Escape>")) {
            QTest::keyClick(box,
                            answer == QStringLiteral("<Return>") ? Qt::Key_Return : Qt::Key_Escape);
            return;
        }
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == answer) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "dialog has no button " << answer.toStdString() << ": "
                      << seen_.last().toStdString();
        dismiss(box);
    }

    static void dismiss(QMessageBox* box) {
        if (box->escapeButton())
            box->escapeButton()->click();
        else
            box->done(0);
    }

    QTimer timer_;
    std::deque<QString> answers_;
    QStringList seen_;
    std::vector<QStringList> buttons_;
};

// A shown window over the test's own store, in a fresh empty working
// directory where it looks for the category files.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        ASSERT_TRUE(workingDirectory_.enter(folder_.path()));
        form = std::make_unique<DevicleForm::MyForm>(store);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    void TearDown() override {
        EXPECT_TRUE(dialogs.allAnswered()) << "an expected dialog did not open";
        form.reset();
        workingDirectory_.leave();
    }

    template <class Widget = QWidget> Widget* control(const char* name) const {
        auto* widget = form->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << "no control " << name;
        return widget;
    }

    QTabWidget* tabs() const { return control<QTabWidget>("tabControl1"); }
    QTableView* view() const { return control<QTableView>("dataGridView1"); }
    QTableWidget* entry() const { return control<QTableWidget>("dataGridView2"); }

    // F2 on the view's cell, the text typed over the old one, Return. The
    // editor that stays open on a refusal is returned.
    QWidget* editCell(int row, int column, const QString& text) {
        const QModelIndex cell = view()->model()->index(row, column);
        tabs()->setCurrentWidget(view()->parentWidget());
        view()->setFocus();
        view()->setCurrentIndex(cell);
        QTest::keyClick(view(), Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(view()->indexWidget(cell));
        EXPECT_NE(editor, nullptr) << "F2 opened no editor";
        if (!editor)
            return nullptr;
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Delete);
        // QTest types Latin letters only: the characters go in as a
        // keyboard of any layout sends them.
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(editor, &press);
        }
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();
        return view()->indexWidget(cell);
    }

    // The text of the view's cell.
    QString cell(int row, int column) const {
        return view()->model()->index(row, column).data().toString();
    }
    // The status line: its short text, then the whole text its tooltip holds.
    QString status() const {
        const auto* line = control<QLabel>("label2");
        return line->text() + u'\n' + line->toolTip();
    }

    // Brings the button's tab to the front and clicks the button. A load or
    // save that the click starts runs as a job; this returns once it has
    // ended and the window has applied its result.
    void press(const char* buttonName) {
        auto* button = control<QPushButton>(buttonName);
        ASSERT_NE(button, nullptr);
        tabs()->setCurrentWidget(button->parentWidget());
        QTest::mouseClick(button, Qt::LeftButton);
        waitUntilIdle();
    }

    // Handles events until the window's command has ended. The limit only
    // keeps a broken window from hanging the test.
    void waitUntilIdle() {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !form->isBusy(); }, 60000))
            << "the command did not end";
    }

    // Asks the window to close, as its title bar does, and handles events
    // until a save that the close question started has ended and the close
    // that follows it has been carried out. True when the window closed.
    bool closeWindow() {
        form->close();
        waitUntilIdle();
        QCoreApplication::processEvents();
        return !form->isVisible();
    }

    // Types `text` into the entry grid's cell at `column`, as the operator
    // does: select the cell, F2, the characters, and Return unless the edit
    // is to stay open.
    void type(int column, const QString& text, bool commit = true) {
        QTableWidget* grid = entry();
        tabs()->setCurrentWidget(grid->parentWidget());
        grid->setCurrentCell(0, column);
        QTest::keyClick(grid, Qt::Key_F2);
        QWidget* editor = grid->indexWidget(grid->model()->index(0, column));
        ASSERT_NE(editor, nullptr) << "no editor opened in column " << column;
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Delete);
        if (text.isEmpty()) {
            // Emptied as the operator empties a cell: something typed and
            // rubbed out again.
            QTest::keyClick(editor, Qt::Key_X);
            QTest::keyClick(editor, Qt::Key_Backspace);
        }
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(editor, &press);
        }
        if (commit) {
            QTest::keyClick(editor, Qt::Key_Return);
            QApplication::processEvents();
        }
    }

    // Types a whole row, leaving the last cell's edit open when asked.
    void typeRow(const QStringList& cells, bool leaveLastOpen = false) {
        for (int c = 0; c < cells.size(); ++c)
            type(c, cells[c], !(leaveLastOpen && c == cells.size() - 1));
    }

    static void writeFile(const QString& name, const QByteArray& bytes) {
        TemporaryFolder::writeFile(name, bytes);
    }

    static QByteArray readFile(const QString& name) { return TemporaryFolder::readFile(name); }

    // The six category files, each empty.
    static void writeCategoryFiles() {
        for (int k = 0; k < CategoryCount; ++k)
            writeFile(categoryFileName(k), {});
    }

    std::size_t totalRecords() const {
        std::size_t total = 0;
        for (int k = 0; k < CategoryCount; ++k)
            total += store.size(k);
        return total;
    }

    // The cells the view shows, row by row.
    std::vector<QStringList> viewRows() const {
        std::vector<QStringList> rows;
        const QAbstractItemModel* model = view()->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < model->columnCount(); ++c)
                row << model->index(r, c).data().toString();
            rows.push_back(row);
        }
        return rows;
    }

    QStringList horizontalCaptions(const QAbstractItemModel* model) const {
        QStringList captions;
        for (int c = 0; c < model->columnCount(); ++c)
            captions << model->headerData(c, Qt::Horizontal).toString();
        return captions;
    }

    Objects store;
    DialogWatcher dialogs;
    std::unique_ptr<DevicleForm::MyForm> form;

private:
    TemporaryFolder folder_;
    WorkingDirectory workingDirectory_;
};

// Lets gtest print Qt texts in its messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << text.toStdString(); }

// The name of a case that answers the window's question with `button`, as
// test names take it: "Сохранить" is save, "Отмена" is cancel.
inline std::string answerCaseName(const char* button) {
    static const std::vector<std::pair<std::string, std::string>> names = {
        {"Сохранить", "save"},
        {"Не сохранять", "dont_save"},
        {"Отмена", "cancel"},
        {"Очистить", "clear"},
        {"Выйти", "quit"}};
    for (const auto& [answer, name] : names) {
        if (answer == button)
            return name;
    }
    return caseNameOf(button);
}
