#include "RecoveryInstance.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QStringList>
#include <unistd.h>

namespace recovery {

namespace {

QByteArray readSmallFile(const char* path) {
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The start time of process `pid` in clock ticks since the boot (field 22
// of /proc/<pid>/stat), or nothing when there is no such process.
std::optional<quint64> startTicksOf(qint64 pid) {
    const QByteArray stat = readSmallFile(QByteArray("/proc/" + QByteArray::number(pid) + "/stat"));
    // The command name, in parentheses, may itself hold spaces and parentheses.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    constexpr qsizetype startField = 22 - 3; // the fields after the name start at the third
    if (fields.size() <= startField)
        return std::nullopt;
    bool ok = false;
    const quint64 ticks = fields[startField].toULongLong(&ok);
    return ok ? std::optional(ticks) : std::nullopt;
}

QString currentBoot() {
    static const QString boot =
        QString::fromLatin1(readSmallFile("/proc/sys/kernel/random/boot_id").trimmed())
            .remove(u'-')
            .left(8);
    return boot.isEmpty() ? QStringLiteral("0") : boot;
}

} // namespace

Instance Instance::current() {
    Instance self;
    self.pid = ::getpid();
    self.startTicks = startTicksOf(self.pid).value_or(0);
    self.boot = currentBoot();
    return self;
}

QString Instance::stem() const {
    return QStringLiteral("%1-%2-%3").arg(pid).arg(startTicks).arg(boot);
}

std::optional<Instance> Instance::owning(const QString& fileName) {
    if (fileName.contains(declinedMark) ||
        !(fileName.endsWith(pendingSuffix) || fileName.contains(claimedMark)))
        return std::nullopt;
    const QStringList parts = fileName.section(u'.', 0, 0).split(u'-');
    if (parts.size() != 3)
        return std::nullopt;
    Instance owner;
    bool pidOk = false;
    bool ticksOk = false;
    owner.pid = parts[0].toLongLong(&pidOk);
    owner.startTicks = parts[1].toULongLong(&ticksOk);
    owner.boot = parts[2];
    if (!pidOk || !ticksOk || owner.pid <= 0 || owner.boot.isEmpty())
        return std::nullopt;
    return owner;
}

bool Instance::running() const { return boot == currentBoot() && startTicksOf(pid) == startTicks; }

} // namespace recovery
