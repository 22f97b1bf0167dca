#pragma once

#include <QList>
#include <QObject>
#include <QRect>

class QAction;
class QMargins;
class QTabWidget;
class QWidget;

// How the window's tab control and grids take the window's room.
//
// The layout's places and sizes are fixed, scaled to the font. A window
// that would not fit its screen's available area opens fitted to it: the
// buttons keep their places, the tab control and both grids lose what is
// too much (the grids scroll), and a later resize keeps those sizes as it
// keeps the layout's own.
//
// «Таблицы по размеру окна» (off by default, remembered in the program's
// settings) lets the tab control and both grids follow the window's size
// instead, the buttons still at the left; the window's size, place and
// maximised state are then kept for the next start.
class WindowFit : public QObject {
    Q_OBJECT
public:
    // `window` holds `tabs`, whose pages hold `grids`; their geometry is the
    // layout's, already scaled. The option's action goes into `window`'s
    // actions and `menuHolder`'s (the grid whose context menu lists it).
    WindowFit(QWidget* window, QTabWidget* tabs, QList<QWidget*> grids, QWidget* menuHolder);

    bool followsWindow() const { return follows; }
    void setFollowsWindow(bool on);
    QAction* followAction() const { return action; }

    // The settings' keys.
    static QString followKey();
    static QString geometryKey();

    // The size `window` must lose, per axis, for its frame to fit `available`.
    static QSize excess(QSize window, const QMargins& frame, const QRect& available);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitIntoScreen();
    void followWindowSize();
    void keepLayoutSizes();
    void saveGeometry() const;

    QWidget* window;
    QTabWidget* tabs;
    QList<QWidget*> grids;
    QAction* action = nullptr;
    bool follows = false;
    bool shown = false;
    bool restored = false;
    // The sizes the window keeps while the option is off: the layout's,
    // or the fitted ones.
    QSize windowSize;
    QRect tabsGeometry;
    QList<QRect> gridGeometries;
};
