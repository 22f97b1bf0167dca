// The program's command line, run as the operator would run it: the help
// in the locale's language, the version, a folder to work in, and the
// mistakes.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <string>

namespace {

// run() fills this by position. out and err have the same type, so swapping them would still
// compile and quietly exchange the two streams.
struct ProgramRun {
    int exitCode = -1;
    QString out, err;
};

// Starts from the tester's own environment and replaces only what could change the result. LC_ALL
// outranks LANG and the other LC_ variables, and LANGUAGE is emptied so that an inherited
// preference list can't choose another language for the help. The offscreen platform needs no
// display, and the state folder keeps the run away from the user's own.
QProcessEnvironment environment(const QString& language, const QString& stateHome) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), language);
    env.insert(QStringLiteral("LC_ALL"), language);
    env.insert(QStringLiteral("LANGUAGE"), QString());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), stateHome);
    return env;
}

// Each run gets a state folder of its own, so no run sees what another left. It is declared before
// the process and therefore removed after it.
ProgramRun run(const QStringList& arguments, const QString& language = QStringLiteral("C.UTF-8")) {
    QTemporaryDir state;
    QProcess program;
    program.setProcessEnvironment(environment(language, state.path()));
    program.start(QStringLiteral(PROGRAM_PATH), arguments);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and can't stand in
    // a function that returns one. After a timeout the test is marked failed and the rest still
    // runs.
    EXPECT_TRUE(program.waitForFinished(30000));
    return {program.exitCode(), QString::fromLocal8Bit(program.readAllStandardOutput()),
            QString::fromLocal8Bit(program.readAllStandardError())};
}

struct HelpCase {
    const char* language;
    const char* usage;
    const char* folderHelp;
};

// How CTest's list shows a case's parameter.
void PrintTo(const HelpCase& c, std::ostream* out) { *out << c.language; }

class Help : public ::testing::TestWithParam<HelpCase> {};

// Both spellings have to give the same help. The option's own name, --folder, is looked for
// untranslated in every language, while the usage line and the folder's description come from the
// case.
TEST_P(Help, IsPrintedInTheLocalesLanguage) {
    const HelpCase& c = GetParam();
    for (const char* option : {"--help", "-h"}) {
        const ProgramRun help = run({QString::fromLatin1(option)}, QString::fromLatin1(c.language));
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_TRUE(help.out.contains(QString::fromUtf8(c.usage))) << help.out.toStdString();
        EXPECT_TRUE(help.out.contains(QStringLiteral("--folder")));
        EXPECT_TRUE(help.out.contains(QString::fromUtf8(c.folderHelp))) << help.out.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Languages, Help,
    ::testing::Values(HelpCase{"C.UTF-8", "Usage:", "Work on the category"},
                      HelpCase{"ru_RU.UTF-8", "Использование:", "Работать с файлами категорий"}),
    // Named by the locale: C_UTF_8, ru_RU_UTF_8.
    [](const ::testing::TestParamInfo<HelpCase>& info) {
        std::string name = info.param.language;
        // GoogleTest accepts only letters, digits and underscores in a case's name. The cast is
        // needed because isalnum is undefined for a negative char.
        std::replace_if(
            name.begin(), name.end(),
            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST(CommandLine, VersionIsPrinted) {
    const ProgramRun version = run({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    // trimmed() drops the line end, so the rest has to match exactly, with nothing printed besides
    // the name and version.
    EXPECT_EQ(version.out.trimmed(),
              QStringLiteral("appliance-records %1").arg(QStringLiteral(PROGRAM_VERSION)));
}

// Two kinds of failure are told apart by exit code: 1 for a folder that isn't there, 2 for a
// command line that is itself wrong, whether by an unknown option or by a second folder.
TEST(CommandLine, MistakesEndWithAMessageAndAnExitCode) {
    const ProgramRun missing = run({QStringLiteral("/nonexistent/folder")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("/nonexistent/folder")));
    const ProgramRun unknown = run({QStringLiteral("--colour")});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("colour")));
    QTemporaryDir a, b;
    const ProgramRun two = run({a.path(), b.path()});
    EXPECT_EQ(two.exitCode, 2);
}

// The program announces itself in the folder it works in (a file of its
// own there), which shows that it took the folder it was given.
class Folder : public ::testing::TestWithParam<bool> {};

TEST_P(Folder, TheProgramWorksInTheFolderItIsGiven) {
    QTemporaryDir folder, elsewhere, state;
    ASSERT_TRUE(folder.isValid() && elsewhere.isValid() && state.isValid());
    QProcess program;
    program.setProcessEnvironment(environment(QStringLiteral("C.UTF-8"), state.path()));
    // Started from a third place, so a program that ignored its argument and used the current
    // folder would leave its marker there and be noticed below.
    program.setWorkingDirectory(elsewhere.path());
    const bool asOption = GetParam();
    program.start(QStringLiteral(PROGRAM_PATH),
                  asOption ? QStringList{QStringLiteral("--folder"), folder.path()}
                           : QStringList{folder.path()});
    ASSERT_TRUE(program.waitForStarted());
    const QString marker = QDir(folder.path()).filePath(QStringLiteral(".appliance-records.open"));
    bool announced = false;
    // Up to 200 looks 100 ms apart, about 20 s, ending at the first sight of the marker. The
    // program keeps running, so there is no exit to wait for.
    for (int tenths = 0; tenths < 200 && !announced; ++tenths) {
        announced = QFileInfo::exists(marker);
        if (!announced)
            QThread::msleep(100);
    }
    EXPECT_TRUE(announced) << "the program did not come to the folder";
    EXPECT_FALSE(QFileInfo::exists(
        QDir(elsewhere.path()).filePath(QStringLiteral(".appliance-records.open"))));
    program.terminate(); // SIGTERM ends it like a closed session
    ASSERT_TRUE(program.waitForFinished(30000));
    // A process that the signal itself had killed would be reported as CrashExit, so this shows
    // that the program handled SIGTERM and left by its own way out.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(AsOptionOrArgument, Folder, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "as_option" : "as_argument");
});

} // namespace
