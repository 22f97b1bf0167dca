/*
 * Collects the process's Qt log messages in a list for a test to search, by replacing the message
 * handler from construction to destruction. The earlier handler isn't called meanwhile, so
 * captured messages don't reach its output.
 */
#pragma once

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// The messages of the process while it lives, with records.* at info,
// each as «info records.files: …» («other …» for every other level).
class CapturedLog {
public:
    CapturedLog() {
        QLoggingCategory::setFilterRules(QStringLiteral("records.*.info=true"));
        // Set before the handler is installed, which may be called from that moment on and uses
        // the pointer unchecked. The destructor goes the opposite way round.
        captured = &lines_;
        previous_ = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
                captured->append(
                    QStringLiteral("%1 %2: %3")
                        .arg(type == QtInfoMsg ? QStringLiteral("info") : QStringLiteral("other"),
                             QString::fromUtf8(context.category), message));
            });
    }
    ~CapturedLog() {
        qInstallMessageHandler(previous_);
        captured = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    // The pattern may match anywhere in a line; anchor it to test the whole.
    QStringList matching(const QString& pattern) const {
        return lines_.filter(QRegularExpression(pattern));
    }
    const QStringList& lines() const { return lines_; }

private:
    // Static because Qt takes a plain function pointer, which can't carry an object. Hence one
    // CapturedLog at a time.
    static inline QStringList* captured = nullptr;
    QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};
