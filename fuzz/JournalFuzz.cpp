// A save's journal as anyone who may create files in the shop folder could
// leave it: any bytes as the journal, or a FIFO, a folder or a link in its
// place. Settling it (as a start, a load or a save does) may change the
// category file it lies beside, and nothing else: no other category file,
// no file a link points at, nothing new in the folder or the state folder
// but the program's own list of settled journals. And it never hangs.
//
// Input: byte 0 picks what stands at the journal's place (a regular file of
// the rest of the input, a FIFO, a folder, a link to /dev/zero, to a file
// outside the folder or to the category file) and whether it lies beside
// the file or in the state folder; byte 1 the category and the file's old
// content; the rest is the journal. "@inode@" and "@size@" in it become the
// category file's inode and size, so that seeds reach the settling itself.

#include "FuzzSupport.h"

#include "CategoryFiles.h"
#include "CategorySave.h"
#include "StateFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Scene {
    QTemporaryDir root;
    QString folder, state, outside;
    CategoryFileNames names;
};

Scene& scene() {
    static Scene* s = [] {
        auto* made = new Scene;
        made->folder = made->root.filePath(QStringLiteral("shop"));
        made->state = made->root.filePath(QStringLiteral("state"));
        made->outside = made->root.filePath(QStringLiteral("outside.txt"));
        QDir().mkpath(made->folder);
        QDir().mkpath(made->state);
        qputenv("XDG_STATE_HOME", QFile::encodeName(made->state));
        made->names = defaultCategoryFileNames();
        for (QString& name : made->names)
            name = made->folder + u'/' + name;
        return made;
    }();
    return *s;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write %s",
               qPrintable(path));
    file.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every entry under `folder` with its bytes (or its kind), but the one at
// `except`.
std::map<QString, QByteArray> snapshot(const QString& folder, const QString& except) {
    std::map<QString, QByteArray> entries;
    QDir dir(folder);
    for (const QFileInfo& info :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = info.absoluteFilePath();
        if (path == except)
            continue;
        if (info.isSymLink())
            entries[path] = "link " + QFile::encodeName(info.symLinkTarget());
        else if (info.isDir())
            for (const auto& [p, bytes] : snapshot(path, except))
                entries[p] = bytes;
        else if (info.isFile())
            entries[path] = readFile(path);
        else
            entries[path] = "special";
    }
    return entries;
}

void removeEntry(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (::unlink(native.constData()) != 0)
        QDir(path).removeRecursively();
}

const QByteArray oldContents[] = {
    "",
    "1;1;Red;Old;Mark;1;1;1;1;\r\n2;2;Red;Old;Mark;2;2;2;2;\r\n",
    "1;1;Red;Old;Mark;1;1;1;1;\r\n2;2;Red;Old",
    "\xEF\xBB\xBF"
    "1;1;Красный;Старый;Марка;1;1;1;1;\r\n",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    Scene& s = scene();
    const int kind = data[0] % 6;
    const bool inState = (data[0] / 6) % 2 == 1;
    const int category = data[1] % CategoryCount;
    const QByteArray old = oldContents[(data[1] / CategoryCount) % std::size(oldContents)];
    QByteArray journal(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    // The scene afresh: every category file with its old content, nothing else.
    removeEntry(s.folder);
    removeEntry(s.state);
    QDir().mkpath(s.folder);
    QDir().mkpath(s.state);
    for (int k = 0; k < CategoryCount; ++k)
        writeFile(s.names[k], k == category ? old : QByteArray("5;5;Other;Keep;Me;5;5;5;5;\r\n"));
    writeFile(s.outside, "outside the folder\n");
    struct stat info {};
    FUZZ_CHECK(::stat(QFile::encodeName(s.names[category]).constData(), &info) == 0, "no file");
    journal.replace("@inode@", QByteArray::number(quint64(info.st_ino)));
    journal.replace("@size@", QByteArray::number(qint64(info.st_size)));

    QString place = s.folder + "/." + QFileInfo(s.names[category]).fileName() + ".journal";
    if (inState) {
        const QString target =
            QFileInfo(QFileInfo(s.names[category]).absolutePath()).canonicalFilePath() + u'/' +
            QFileInfo(s.names[category]).fileName();
        place = programStateFolder() + "/journals/" +
                QString::fromLatin1(
                    QCryptographicHash::hash(target.toUtf8(), QCryptographicHash::Sha1).toHex()) +
                ".journal";
        FUZZ_CHECK(makePrivateStateFolder(QFileInfo(place).absolutePath()) == 0, "no state folder");
    }
    const QByteArray native = QFile::encodeName(place);
    switch (kind) {
    case 0:
        writeFile(place, journal);
        break;
    case 1:
        ::mkfifo(native.constData(), 0644);
        break;
    case 2:
        QDir().mkpath(place);
        writeFile(place + "/inner", journal);
        break;
    case 3:
        ::symlink("/dev/zero", native.constData());
        break;
    case 4:
        ::symlink(QFile::encodeName(s.outside).constData(), native.constData());
        break;
    default:
        ::symlink(QFile::encodeName(s.names[category]).constData(), native.constData());
        break;
    }

    std::map<QString, QByteArray> before = snapshot(s.root.path(), s.names[category]);
    before.erase(QFileInfo(place).absoluteFilePath());
    before.erase(QFileInfo(place + "/inner").absoluteFilePath());

    // A settle that hangs (a FIFO waited on, a device read for ever) is a
    // finding too.
    ::alarm(10);
    settleLeftoverJournals(s.names);
    ::alarm(0);

    std::map<QString, QByteArray> after = snapshot(s.root.path(), s.names[category]);
    after.erase(QFileInfo(place).absoluteFilePath());
    after.erase(QFileInfo(place + "/inner").absoluteFilePath());
    after.erase(programStateFolder() + "/settled-journals");
    for (const auto& [path, bytes] : after) {
        const auto was = before.find(path);
        FUZZ_CHECK(was != before.end(), "settling made %s", qPrintable(path));
        FUZZ_CHECK(was->second == bytes, "settling changed %s", qPrintable(path));
    }
    for (const auto& [path, bytes] : before)
        FUZZ_CHECK(after.count(path) == 1, "settling removed %s", qPrintable(path));
    return 0;
}
