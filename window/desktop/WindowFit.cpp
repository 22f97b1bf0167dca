#include "WindowFit.h"

#include <QAction>
#include <QEvent>
#include <QMargins>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTabWidget>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace {

// A grid never shrinks below this, so that some cells stay in sight.
constexpr int smallestGrid = 120;

// The window manager's frame of a window not yet mapped is unknown (X11
// reports it only once the window is decorated): the style's title bar and
// frame stand in for it.
QMargins frameOf(const QWidget* window) {
    QMargins frame;
    if (const QWindow* handle = window->windowHandle())
        frame = handle->frameMargins();
    if (!frame.isNull())
        return frame;
    const int side = window->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
    const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight);
    return QMargins(side, title + side, side, side);
}

} // namespace

WindowFit::WindowFit(QWidget* window, QTabWidget* tabs, QList<QWidget*> grids, QWidget* menuHolder)
    : QObject(window), window(window), tabs(tabs), grids(std::move(grids)) {
    keepLayoutSizes();
    action = new QAction(QStringLiteral("Таблицы по размеру окна"), this);
    action->setObjectName(QStringLiteral("gridsFollowWindow"));
    action->setCheckable(true);
    action->setProperty("withoutRecords", true);
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    action->setShortcutContext(Qt::WindowShortcut);
    action->setToolTip(
        QStringLiteral("Таблицы занимают всё окно и следуют его размеру; размер и "
                       "место окна сохраняются до следующего запуска. Ctrl+Shift+L"));
    window->addAction(action);
    if (menuHolder) {
        auto* line = new QAction(menuHolder);
        line->setSeparator(true);
        menuHolder->addAction(line);
        menuHolder->addAction(action);
    }
    QSettings settings;
    follows = settings.value(followKey(), false).toBool();
    action->setChecked(follows);
    connect(action, &QAction::toggled, this, &WindowFit::setFollowsWindow);
    if (follows)
        restored = window->restoreGeometry(settings.value(geometryKey()).toByteArray());
    window->installEventFilter(this);
}

QString WindowFit::followKey() { return QStringLiteral("window/gridsFollowWindow"); }
QString WindowFit::geometryKey() { return QStringLiteral("window/geometry"); }

QSize WindowFit::excess(QSize size, const QMargins& frame, const QRect& available) {
    return QSize(std::max(0, size.width() + frame.left() + frame.right() - available.width()),
                 std::max(0, size.height() + frame.top() + frame.bottom() - available.height()));
}

void WindowFit::keepLayoutSizes() {
    windowSize = window->size();
    tabsGeometry = tabs->geometry();
    gridGeometries.clear();
    for (const QWidget* grid : grids)
        gridGeometries << grid->geometry();
}

void WindowFit::setFollowsWindow(bool on) {
    if (on == follows)
        return;
    follows = on;
    action->setChecked(on);
    QSettings().setValue(followKey(), on);
    if (on) {
        followWindowSize();
        saveGeometry();
        return;
    }
    // Back to the fixed layout, in a window of its size.
    tabs->setGeometry(tabsGeometry);
    for (qsizetype i = 0; i < grids.size(); ++i)
        grids[i]->setGeometry(gridGeometries[i]);
    if (!(window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        window->resize(windowSize);
}

// Shrinks the tab control and the grids by what the window's frame exceeds
// the screen's available area, and moves the frame inside it.
void WindowFit::fitIntoScreen() {
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QMargins frame = frameOf(window);
    QSize over = excess(window->size(), frame, available);
    // The grids keep a few cells in sight; a window that still does not
    // fit then scrolls off the screen as before.
    for (const QRect& grid : gridGeometries)
        over =
            over.boundedTo(grid.size() - QSize(smallestGrid, smallestGrid).boundedTo(grid.size()));
    if (over.width() > 0 || over.height() > 0) {
        tabsGeometry.setSize(tabsGeometry.size() - over);
        for (QRect& grid : gridGeometries)
            grid.setSize(grid.size() - over);
        windowSize -= over;
        tabs->setGeometry(tabsGeometry);
        for (qsizetype i = 0; i < grids.size(); ++i)
            grids[i]->setGeometry(gridGeometries[i]);
        window->resize(windowSize);
    }
    QRect outer = QRect(window->pos(), window->size() + QSize(frame.left() + frame.right(),
                                                              frame.top() + frame.bottom()));
    if (!available.contains(outer)) {
        outer.moveLeft(
            std::clamp(outer.left(), available.left(),
                       std::max(available.left(), available.right() + 1 - outer.width())));
        outer.moveTop(
            std::clamp(outer.top(), available.top(),
                       std::max(available.top(), available.bottom() + 1 - outer.height())));
        window->move(outer.topLeft());
    }
}

void WindowFit::followWindowSize() {
    const QSize grown = window->size() - windowSize;
    tabs->resize(tabsGeometry.size() + grown);
    for (qsizetype i = 0; i < grids.size(); ++i) {
        const QSize size = gridGeometries[i].size() + grown;
        grids[i]->resize(size.expandedTo(QSize(smallestGrid, smallestGrid)));
    }
}

void WindowFit::saveGeometry() const {
    if (follows && shown)
        QSettings().setValue(geometryKey(), window->saveGeometry());
}

bool WindowFit::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window)
        return false;
    switch (event->type()) {
    case QEvent::Show:
        if (!shown) {
            shown = true;
            // A restored geometry was fitted to the screen by Qt already.
            if (!restored)
                fitIntoScreen();
            if (follows)
                followWindowSize();
        }
        break;
    case QEvent::Resize:
        if (follows)
            followWindowSize();
        break;
    case QEvent::Hide:
    case QEvent::Close:
        saveGeometry();
        break;
    default:
        break;
    }
    return false;
}
