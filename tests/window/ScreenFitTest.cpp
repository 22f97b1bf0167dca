// The window at first show on the screen and font the run was given
// (QT_QPA_PLATFORM's offscreen configfile, QT_FONT_DPI): every control in
// reach, the layout's own sizes kept where they fit. CTest runs it once per
// screen and DPI; WINDOW_FIT_EXPECTS says whether that run's window must be
// fitted to the screen or keep the layout's sizes.
#include "FontScale.h"
#include "FormFixture.h"
#include "WindowFit.h"

#include <QLabel>
#include <QScreen>
#include <QWindow>

namespace {

// Measures the shown form from outside. layoutSize works out afresh what the layout would come to
// in the form's font, layoutFits asks WindowFit whether that size and the window frame go into the
// screen's available area, and expectEverythingInReach checks the controls as they really lie. The
// expected size does not come from the form's own size, so a window that was shrunk can be told
// from one that kept its layout. The form must already have its native window, since
// windowHandle() is used without a check.
class ScreenFit : public FormTest {
protected:
    QRect available() const { return form->screen()->availableGeometry(); }

    // Widgets at different depths have positions relative to different parents; global coordinates
    // make them comparable with the screen's area and with each other.
    static QRect globalRect(const QWidget* widget) {
        return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    }

    // The window's size as the layout, scaled to the font, makes it.
    QSize layoutSize() const {
        // These are plain pointers to the buttons that copies owns, so they are good only while
        // copies lives.
        QList<QPushButton*> unscaled;
        // The layout's own button sizes, for the captions' fit.
        const std::pair<const char*, QRect> buttons[] = {
            {"button1", {6, 6, 97, 23}},    {"button7", {6, 270, 120, 23}},
            {"button8", {6, 299, 120, 23}}, {"button5", {6, 122, 97, 23}},
            {"button52", {6, 122, 94, 23}}, {"button72", {6, 299, 94, 23}},
            {"button2", {6, 35, 97, 23}},   {"button22", {6, 35, 94, 23}},
        };
        // The form's own buttons may already be scaled, so new ones get the live caption together
        // with the layout's unscaled rectangle.
        std::vector<std::unique_ptr<QPushButton>> copies;
        for (const auto& [name, geometry] : buttons) {
            copies.push_back(std::make_unique<QPushButton>(control<QPushButton>(name)->text()));
            copies.back()->setGeometry(geometry);
            unscaled << copies.back().get();
        }
        // The scale starts from the font alone and is then adjusted to the captions; the layout's
        // 1138 by 377 goes through the result.
        const LayoutScale scale =
            fittingCaptions(scaleForFont(form->font()), form->font(), unscaled);
        return scale(QSize(1138, 377));
    }

    // QSize::isNull() is true only when width and height are both 0, so an excess in one direction
    // is enough for the layout not to fit.
    bool layoutFits() const {
        const QMargins frame = form->windowHandle()->frameMargins();
        return WindowFit::excess(layoutSize(), frame, available()).isNull();
    }

    void expectEverythingInReach() {
        const QRect area = available();
        EXPECT_TRUE(area.contains(form->windowHandle()->frameGeometry()))
            << "frame " << form->windowHandle()->frameGeometry().x() << ","
            << form->windowHandle()->frameGeometry().y() << " "
            << form->windowHandle()->frameGeometry().width() << "x"
            << form->windowHandle()->frameGeometry().height() << " on " << area.width() << "x"
            << area.height();
        for (QPushButton* button : form->findChildren<QPushButton*>()) {
            // Buttons that do not sit directly on a tab page are passed over. The parent is tested
            // first because its name is read next.
            if (!button->parentWidget() ||
                !button->parentWidget()->objectName().startsWith("tabPage"))
                continue;
            // The button's page is brought to the front and pending events are run before
            // measuring, so that the position is the one the operator would see.
            tabs()->setCurrentWidget(button->parentWidget());
            QApplication::processEvents();
            EXPECT_TRUE(area.contains(globalRect(button))) << button->objectName().toStdString();
        }
        // The loop may end on another page, and the count label must be visible for the checks
        // below.
        tabs()->setCurrentIndex(0);
        QApplication::processEvents();
        auto* count = control<QLabel>("outputTotals");
        ASSERT_TRUE(count->isVisible());
        EXPECT_TRUE(count->text().startsWith("Записей: ")) << count->text().toStdString();
        EXPECT_TRUE(area.contains(globalRect(count)));
        // A label can lie inside the screen and still cut its text, so its inner width is compared
        // with the width of the text in its own font.
        EXPECT_GE(count->contentsRect().width(),
                  count->fontMetrics().horizontalAdvance(count->text()));
        EXPECT_TRUE(globalRect(tabs()).contains(globalRect(count)));
        // geometry() is relative to the parent, so it is held against the parent's rect(), which
        // starts at 0,0.
        for (QWidget* grid : {static_cast<QWidget*>(view()), static_cast<QWidget*>(entry())})
            EXPECT_TRUE(grid->parentWidget()->rect().contains(grid->geometry()))
                << grid->objectName().toStdString();
    }
};

TEST_F(ScreenFit, EveryButtonTheRecordCountAndTheFrameLieInsideTheAvailableArea) {
    press("button1");
    const QByteArray expects = qgetenv("WINDOW_FIT_EXPECTS");
    ASSERT_TRUE(expects == "fitted" || expects == "kept") << "run by CTest with WINDOW_FIT_EXPECTS";
    // This ties the run's screen and font to what it claims to test: a run marked "kept" on a
    // screen too small for the layout fails here, before a branch is chosen.
    EXPECT_EQ(layoutFits(), expects == "kept")
        << "layout " << layoutSize().width() << "x" << layoutSize().height() << " on "
        << available().width() << "x" << available().height();
    if (expects == "kept") {
        EXPECT_EQ(form->size(), layoutSize());
    } else {
        // At a scale of 1 the layout covers 1138 * 377 = 429026 pixels, and a fitted window must
        // cover fewer.
        EXPECT_LT(form->width() * form->height(), layoutSize().width() * layoutSize().height());
        // The buttons keep their places; the grids lost what was too much.
        const double x = layoutSize().width() / 1138.0;
        const double y = layoutSize().height() / 377.0;
        // The tolerance allows for rounding to whole pixels: at a scale of 1.25 the 6 becomes 7.5,
        // and both 7 and 8 pass.
        EXPECT_NEAR(control("button7")->x(), 6 * x, 1.0);
        EXPECT_NEAR(control("button8")->y(), 299 * y, 1.0);
        EXPECT_NEAR(control("button8")->width(), 120 * x, 1.5);
        // The layout's view is 968 wide; the extra 1 keeps a mere rounding difference from
        // counting as a shrunk grid. At a scale of 1 the width must be below 967.
        EXPECT_LT(view()->width(), 968 * x - 1);
    }
    expectEverythingInReach();
}

// Growing by 300 by 200 and then asking for 500 by 300 less takes the window past its opening size
// in both directions, so controls that followed either change would show it.
TEST_F(ScreenFit, ALaterResizeKeepsTheSizesTheWindowOpenedWith) {
    const QSize tabsSize = tabs()->size();
    const QSize viewSize = view()->size();
    const QSize entrySize = entry()->size();
    const QPoint buttonAt = control("button8")->pos();
    form->resize(form->width() + 300, form->height() + 200);
    QApplication::processEvents();
    form->resize(form->width() - 500, form->height() - 300);
    QApplication::processEvents();
    EXPECT_EQ(tabs()->size(), tabsSize);
    EXPECT_EQ(view()->size(), viewSize);
    EXPECT_EQ(entry()->size(), entrySize);
    EXPECT_EQ(control("button8")->pos(), buttonAt);
}

} // namespace
