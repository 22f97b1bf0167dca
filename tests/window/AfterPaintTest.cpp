// A call that waits for the window's next paint: it runs once what was
// marked for painting has been painted, and never once its context is gone.
#include "AfterPaint.h"

#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

class CountedPaints : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST(AfterPaint, RunsOnceTheWidgetMarkedBeforeItHasPainted) {
    CountedPaints window;
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.paints > 0; }));
    const int before = window.paints;
    window.update();
    std::optional<int> paintsWhenRun;
    runAfterPaint(&window, [&] { paintsWhenRun = window.paints; });
    EXPECT_FALSE(paintsWhenRun) << "ran before the event loop turned";
    ASSERT_TRUE(QTest::qWaitFor([&] { return paintsWhenRun.has_value(); }));
    EXPECT_GT(*paintsWhenRun, before);
}

TEST(AfterPaint, IsDroppedWithItsContext) {
    auto context = std::make_unique<QObject>();
    bool ran = false;
    runAfterPaint(context.get(), [&] { ran = true; });
    context.reset();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

} // namespace
