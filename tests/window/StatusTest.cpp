// The outcome labels beside the grids: each shows its text whole, for the
// longest messages too, and the load's outcome opens, with a click, the
// list of what each file held.
#include "FormFixture.h"
#include "LoadDetails.h"
#include "Windows1251.h"

#include <QClipboard>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <gmock/gmock.h>

namespace {

using ::testing::HasSubstr;

// Drives the form through its buttons and reads the outcome back from label2 and label3, which
// both have to show it. Text is compared as the reader sees it, without markup, and measured
// against the label's box. The details are checked while their dialog is open, so that code has to
// be queued before the click that opens it.
class Status : public FormTest {
protected:
    // The label's text as it reads, and whether, word-wrapped in the
    // label's font, it fits the label's box.
    static QString plainText(const QLabel* label) {
        // Tags and entities out by hand: a document would turn the
        // no-break spaces of the numbers into spaces.
        QString text = label->text();
        // Tags go before entities are decoded: in "a &lt;b&gt; c" the decoded "<b>" would
        // otherwise be taken for a tag and the letter lost.
        text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        // The ampersand comes last. "&amp;lt;" stands for the visible text "&lt;"; decoding
        // "&amp;" first would leave an entity for another replacement to turn into "<".
        text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        return text;
    }
    static void expectWhole(const QLabel* label) {
        const QString text = plainText(label);
        const QRect box = label->contentsRect();
        // The rectangle has the box's width and a height no label reaches, so the text wraps where
        // the label would wrap it and the height returned is what it really needs.
        const QRect needed = label->fontMetrics().boundingRect(
            QRect(0, 0, box.width(), 100000), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
            text);
        EXPECT_LE(needed.height(), box.height())
            << label->objectName().toStdString() << ": " << text.toStdString();
        // A single word wider than the box has no place to wrap, so it shows up as extra width and
        // not as an extra line; the height check alone would pass it.
        EXPECT_LE(needed.width(), box.width())
            << label->objectName().toStdString() << ": " << text.toStdString();
    }
    void expectBothWhole() {
        for (const char* name : {"label2", "label3"})
            expectWhole(control<QLabel>(name));
    }

    // Opens the details with a click on the label, hands the dialog to
    // `look`, and closes it.
    void openDetails(const char* labelName, const std::function<void(LoadDetailsDialog&)>& look) {
        // Stays false if no dialog was there when the timer fired, or if the timer had not fired
        // by the time the click returned.
        bool seen = false;
        // Queued before the click because the dialog is modal: the click does not return until it
        // closes, and the timer fires from the event loop running meanwhile.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<LoadDetailsDialog*>(QApplication::activeModalWidget());
            // The cast gives null both for no modal widget and for one of another type; the form's
            // own children are then searched.
            if (!dialog) {
                dialog = form->findChild<LoadDetailsDialog*>();
            }
            // A fatal assertion leaves only this lambda, so the test goes on to the check of
            // `seen`, which then fails too.
            ASSERT_NE(dialog, nullptr) << "no details dialog";
            seen = true;
            look(*dialog);
            // Lets the click return. It is reached even when an assertion inside `look` fails,
            // since that returns from `look` alone.
            dialog->reject();
        });
        QLabel* label = control<QLabel>(labelName);
        // A click reaches only a visible label, so the page holding it, its parent widget, is
        // brought to the front first.
        tabs()->setCurrentWidget(label->parentWidget());
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, label->rect().center());
        EXPECT_TRUE(seen);
    }
};

TEST_F(Status, TheLongestAddMessageFitsBothLabels) {
    // Six-digit counts of pending records in the category with the longest caption.
    for (int i = 0; i < 123455; ++i)
        store.pushPending(Util(1, 1, "c", "n", "m", 1, "d", 1, 1));
    press("button52");
    typeRow({"0", "1", "Белый", "Холодильник", "Бирюса", "5", "Утечка", "800", "62"});
    press("button72");
    // The 123455 records pushed above and the one just typed make 123456. Its groups are joined by
    // a no-break space, so wrapping cannot split the number.
    EXPECT_THAT(plainText(control<QLabel>("label3")).toStdString(),
                HasSubstr("Запись добавлена: «На утилизацию». Не сохранено: 123\u00a0456."));
    EXPECT_THAT(plainText(control<QLabel>("label2")).toStdString(), HasSubstr("123\u00a0456"));
    expectBothWhole();
}

TEST_F(Status, TheLoadsOutcomeWithRemarksFitsAndPointsToTheDetails) {
    writeCategoryFiles();
    QByteArray lines;
    for (int i = 0; i < 1000; ++i)
        lines += "1;2;c;n;m;3;4;5;\r\n";
    // The last line has three fields but still counts as a record: 1000 whole lines and this one
    // give the 1001 expected below, and it is what causes the remark.
    writeFile("NotDelivery.txt", lines + "1;2;c\r\n");
    press("button7");
    for (const char* name : {"label2", "label3"}) {
        EXPECT_THAT(plainText(control<QLabel>(name)).toStdString(), HasSubstr("1\u00a0001"))
            << name;
        EXPECT_THAT(control<QLabel>(name)->toolTip().toStdString(), HasSubstr("NotDelivery.txt"));
    }
    EXPECT_THAT(plainText(control<QLabel>("label3")).toStdString(),
                HasSubstr("Есть замечания — подробнее…"));
    // Looks at the raw text, because plainText() would have removed the link's tag.
    EXPECT_THAT(control<QLabel>("label3")->text().toStdString(), HasSubstr("<a href="));
    expectBothWhole();
}

// With a larger desktop font the boxes grow with the layout, and the
// texts still fit them.
class StatusAt16Pixels : public Status {
protected:
    // The larger font is in force before the base set-up runs, so what that set-up lays out is
    // laid out with it.
    void SetUp() override {
        original_ = QApplication::font();
        QFont font = original_;
        font.setPixelSize(16);
        QApplication::setFont(font);
        Status::SetUp();
    }
    // The font belongs to the whole application; left in place, it would change the measurements
    // of tests that run later in this process.
    void TearDown() override {
        Status::TearDown();
        QApplication::setFont(original_);
    }

private:
    QFont original_;
};

TEST_F(StatusAt16Pixels, TheAddAndLoadMessagesFitBothLabels) {
    for (int i = 0; i < 123455; ++i)
        store.pushPending(Util(1, 1, "c", "n", "m", 1, "d", 1, 1));
    press("button52");
    typeRow({"0", "1", "Белый", "Холодильник", "Бирюса", "5", "Утечка", "800", "62"});
    press("button72");
    EXPECT_THAT(plainText(control<QLabel>("label3")).toStdString(), HasSubstr("123\u00a0456"));
    expectBothWhole();

    // The same labels are checked again for a load. Repair.txt is written after the common set, so
    // nothing in that set can replace its short line.
    writeCategoryFiles();
    writeFile("Repair.txt", "1;2;c\r\n");
    press("button7");
    EXPECT_THAT(plainText(control<QLabel>("label3")).toStdString(), HasSubstr("Загружено"));
    expectBothWhole();
}

TEST_F(Status, AStartNoteOfAnyLengthIsCutOnlyWithAnEllipsis) {
    const QString note = QStringLiteral(
        "Прерванное сохранение в файл «/очень/длинная/папка/с/данными/магазина/Delivery.txt» "
        "не успело ничего записать: файл оставлен как был.");
    form->showStartNotes({note});
    expectBothWhole();
    for (const char* name : {"label2", "label3"}) {
        const QString shown = plainText(control<QLabel>(name));
        // The note may be cut to fit, but the cut must be visible, and the tooltip keeps the whole
        // text either way.
        EXPECT_TRUE(shown == note || shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
        EXPECT_EQ(control<QLabel>(name)->toolTip(), note);
    }
}

TEST_F(Status, AClickOnTheLoadsOutcomeListsEachFileAndItsDoubtfulLines) {
    writeCategoryFiles();
    writeFile("Delivery.txt", "1;2;c;n;m;3;4;5;6;\r\n1;2;c;n\r\n"
                              "1;2;c;n;m;3;4;5;6;\r\nтридцать;2;c;n;m;3;4;5;6;\r\n");
    // One file in another encoding shows that the encoding is found for each file on its own.
    writeFile("Util.txt",
              inWindows1251(QStringLiteral("0;1;Белый;Холодильник;Бирюса;5;Утечка;800;62\r\n")));
    press("button7");
    for (const char* label : {"label2", "label3"}) {
        SCOPED_TRACE(label);
        openDetails(label, [&](LoadDetailsDialog& dialog) {
            QTreeWidget* list = dialog.list();
            // Fatal, because the items taken by index below would be null in a shorter list.
            ASSERT_EQ(list->topLevelItemCount(), CategoryCount);
            const QTreeWidgetItem* delivery = list->topLevelItem(0);
            EXPECT_EQ(delivery->text(0), QDir::current().absoluteFilePath("Delivery.txt") +
                                             QStringLiteral(" — записей: 4, кодировка UTF-8"));
            ASSERT_EQ(delivery->childCount(), 2);
            EXPECT_EQ(delivery->child(0)->text(0),
                      "строка 2: 4 поля вместо 9 (остальные — по умолчанию)");
            EXPECT_EQ(delivery->child(1)->text(0),
                      "строка 4: не число в столбце «Цена», прочитано как 0");
            const QTreeWidgetItem* util = list->topLevelItem(4);
            EXPECT_THAT(util->text(0).toStdString(),
                        HasSubstr("Util.txt — записей: 1, кодировка Windows-1251"));
            // A file without doubtful lines gets its own row and no children.
            EXPECT_EQ(list->topLevelItem(3)->childCount(), 0);

            // Both labels lead to the same text, so without clearing, the second pass could
            // succeed on what the first one copied.
            QApplication::clipboard()->clear();
            QTest::mouseClick(dialog.findChild<QPushButton*>("copyDetails"), Qt::LeftButton);
            const QString copied = QApplication::clipboard()->text();
            EXPECT_EQ(copied, dialog.text());
            EXPECT_THAT(copied.toStdString(), HasSubstr("Delivery.txt — записей: 4"));
            EXPECT_THAT(copied.toStdString(), HasSubstr("\n    строка 2: "));
            EXPECT_THAT(copied.toStdString(), HasSubstr("\n    строка 4: "));
            EXPECT_THAT(copied.toStdString(), HasSubstr("Gift.txt — записей: 0"));
        });
    }
}

// The details open at the size of their list, every line whole and none
// out of sight, within the screen.
TEST_F(Status, TheLoadDetailsOpenAtTheSizeOfTheirList) {
    writeCategoryFiles();
    QByteArray lines;
    // Four fields where nine are expected, so each line adds one remark: 40 rows under
    // Delivery.txt.
    for (int i = 0; i < 40; ++i)
        lines += "1;2;c;n\r\n";
    writeFile("Delivery.txt", lines);
    writeFile("Repair.txt",
              "1;2;Серый;Пылесос с очень длинным названием модели и ещё более длинным описанием "
              "его поломки;m;3;4\r\n");
    press("button7");
    openDetails("label2", [&](LoadDetailsDialog& dialog) {
        QTreeWidget* list = dialog.list();
        // Lets pending layout and resize events through first; the scroll bars' ranges are not
        // settled before that.
        QApplication::processEvents();
        // A maximum of 0 means there is nothing to scroll to, so the whole list is in view.
        EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
        EXPECT_EQ(list->verticalScrollBar()->maximum(), 0);
        const QSize most = dialog.screen()->availableGeometry().size();
        EXPECT_LE(dialog.width(), most.width());
        EXPECT_LE(dialog.height(), most.height());
        // No larger than the list needs, beyond a few lines' slack.
        EXPECT_LT(dialog.height(),
                  (list->topLevelItemCount() + 40 + 8) * (list->fontMetrics().height() + 8));
    });
}

TEST_F(Status, AfterAnotherCommandTheOutcomeOpensNothing) {
    writeCategoryFiles();
    press("button7");
    // Adding a record puts a new outcome in the label in place of the load's.
    press("button12");
    typeRow({"45990", "12", "Белый", "Холодильник", "Атлант", "101", "1500", "990", "2"});
    press("button72");
    QLabel* label = control<QLabel>("label3");
    // Clicked directly, since openDetails() fails when no dialog appears, which is the result
    // wanted here.
    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, label->rect().center());
    EXPECT_EQ(form->findChild<LoadDetailsDialog*>(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
