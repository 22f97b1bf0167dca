// The program's start-up, timed: from the process's start to the window
// painted for the first time, in the working directory it is run in (empty
// is the case the figure is for). It starts as the program does, builds and
// shows the same window, and ends once the window is on the screen.
//   window-startup
// prints the milliseconds from the process's start (as the kernel recorded
// it, to the clock tick) to main, to the application object, to the window
// built and to the window shown, and the monotonic clock at main and at the
// window shown, so that window-benchmarks, which starts it, can time it from
// before the start to the nanosecond.
// Without QT_QPA_PLATFORM it runs offscreen.

#include "DesktopIdentity.h"
#include "MyForm.h"
#include "QtTranslation.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

double secondsOf(const timespec& t) { return double(t.tv_sec) + double(t.tv_nsec) * 1e-9; }

double clockSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return secondsOf(t);
}

// The process's start, in seconds since boot: field 22 of /proc/self/stat,
// counted in clock ticks. The command name in field 2 may hold blanks, so
// the fields are counted from its closing parenthesis.
double processStartSinceBoot() {
    std::ifstream file("/proc/self/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), {});
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 22; ++i)
        rest >> field;
    unsigned long long ticks = 0;
    rest >> ticks;
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// Ends the wait once the window has been exposed and the paint that the
// exposure brings has run.
class FirstExposure : public QObject {
public:
    explicit FirstExposure(QEventLoop& loop) : loop_(loop) {}

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Expose) {
            auto* window = qobject_cast<QWindow*>(object);
            if (window && window->isExposed())
                QTimer::singleShot(0, &loop_, &QEventLoop::quit);
        }
        return false;
    }

private:
    QEventLoop& loop_;
};

} // namespace

int main(int argc, char* argv[]) {
    const double mainSinceBoot = clockSeconds(CLOCK_BOOTTIME);
    const double mainMonotonic = clockSeconds(CLOCK_MONOTONIC);
    const double startSinceBoot = processStartSinceBoot();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // As the program starts.
    std::setlocale(LC_ALL, "");
    QApplication app(argc, argv);
    const double appReady = clockSeconds(CLOCK_BOOTTIME);
    applyDesktopIdentity();
    installQtRussianTranslation(app);
    DevicleForm::MyForm form;
    const double formBuilt = clockSeconds(CLOCK_BOOTTIME);

    QEventLoop loop;
    FirstExposure exposure(loop);
    form.winId(); // makes the window handle that the exposure arrives at
    form.windowHandle()->installEventFilter(&exposure);
    form.show();
    QTimer::singleShot(10000, &loop, &QEventLoop::quit); // never wait for ever
    loop.exec();
    const double shown = clockSeconds(CLOCK_BOOTTIME);
    const double shownMonotonic = clockSeconds(CLOCK_MONOTONIC);
    if (!form.windowHandle()->isExposed()) {
        std::fprintf(stderr, "window-startup: the window was never exposed\n");
        return 1;
    }

    const auto ms = [&](double at) { return (at - startSinceBoot) * 1e3; };
    std::printf("to_main_ms=%.1f to_application_ms=%.1f to_window_built_ms=%.1f "
                "to_window_shown_ms=%.1f main_monotonic_s=%.9f shown_monotonic_s=%.9f\n",
                ms(mainSinceBoot), ms(appReady), ms(formBuilt), ms(shown), mainMonotonic,
                shownMonotonic);
    return 0;
}
