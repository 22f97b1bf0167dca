#include "AfterPaint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <utility>

namespace {

const QEvent::Type paintedEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Lives as a child of its context until its event has come, so that the
// event goes with a context destroyed before it.
class CallAfterPaint final : public QObject {
public:
    CallAfterPaint(QObject* context, std::function<void()> call)
        : QObject(context), call_(std::move(call)) {}

    bool event(QEvent* event) override {
        if (event->type() != paintedEvent)
            return QObject::event(event);
        deleteLater();
        std::exchange(call_, {})();
        return true;
    }

private:
    std::function<void()> call_;
};

} // namespace

void runAfterPaint(QObject* context, std::function<void()> call) {
    QCoreApplication::postEvent(new CallAfterPaint(context, std::move(call)),
                                new QEvent(paintedEvent), Qt::LowEventPriority);
}
