/*
 * Checks RegisterProjectType from outside: the tests call it with temporary data and config
 * folders, then read back the type file, icon, desktop entry, default list and the caches the
 * database tools build. Exec lines are judged by a small parser that plays the launcher and, where
 * installed, by the real desktop tools. For launches a recorder takes the place of the registered
 * program and leaves its arguments in a file that the test waits for. Checks that need a tool not
 * installed are skipped. The lookup of the user's folders is tested separately, under changed
 * environment variables.
 */
#include "desktop/FileAssociation.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>

namespace korvane {
namespace {

using test::readAll;
using test::TempDir;

const QString Packaging = QStringLiteral(KORVANE_PACKAGING_DIR);
// These paths begin with a slash because they are appended directly to a data folder.
const QString EntryFile = QStringLiteral("/applications/korvane.desktop");
const QString TypeFile = QStringLiteral("/mime/packages/korvane-project.xml");
const QString IconFile = QStringLiteral("/icons/hicolor/scalable/apps/korvane.svg");
// The two caches are made by the database tools, so their presence tells whether a tool did its
// work: this one for update-mime-database, the next for update-desktop-database.
const QString MimeCache = QStringLiteral("/mime/mime.cache");
const QString DesktopCache = QStringLiteral("/applications/mimeinfo.cache");

// Sets an environment variable for one test and puts the old state back.
class ScopedEnv {
public:
    // Members are initialised in the order of their declaration, and all of them before the body,
    // so the old state is read before qputenv overwrites it.
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        // qgetenv gives an empty array both for an unset variable and for an empty one; had_ keeps
        // the two apart, so an unset variable is removed again rather than left empty.
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    // A copy would restore the variable a second time, possibly after someone else has changed it.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object, as string literals do.
    const char* name_;
    bool had_;
    QByteArray old_;
};

struct Outcome {
    // -1 covers a program that did not start, ran too long or crashed, so a check for 0 fails in
    // each of these cases.
    int exitCode = -1;
    QString out;
    QString err;
};

// Blocks until the program ends, for at most 60 seconds once it has started. QProcess collects
// both outputs during the wait, so a talkative program does not stall on a full pipe.
Outcome run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(env);
    // A tool that asks for input meets end of file at once instead of waiting for a terminal.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted() || !process.waitForFinished(60'000)) {
        process.kill();
        // Waits for the killed program to be gone before the QProcess is destroyed.
        process.waitForFinished();
        return {-1, {}, process.errorString()};
    }
    // exitCode has a meaning only after a normal exit. Standard output is trimmed so that a
    // one-line answer can be compared without its newline.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(process.readAllStandardError())};
}

// The result is empty when the tool is not on PATH, which the tests take as the sign to skip.
QString tool(const char* name) {
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

void makeFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed ASSERT leaves only this helper: the calling test is marked as failed but runs on.
    // It also requires the helper to return void.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    // Opening a file for writing does not create its folders, so they are made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
        << path.toStdString();
}

std::map<QString, QByteArray> snapshot(const QString& root) {
    std::map<QString, QByteArray> files;
    // Hidden files are included, so a leftover whose name starts with a dot would also show up as
    // a difference.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The key is the path below root, and the value is the content; comparing two snapshots
        // therefore finds added, removed and changed files, but not new time stamps.
        files[path.mid(root.size())] = readAll(path);
    }
    return files;
}

// Returns the first Exec value with its escapes still in place, as launcherArguments expects it;
// an entry without such a line gives an empty text.
QString execValue(const QString& entryPath) {
    const QList<QByteArray> lines = readAll(entryPath).split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    }
    return {};
}

// What a launcher makes of an Exec value: the string escapes of the entry
// undone first, then arguments split and unquoted, then field codes expanded.
// Anything the format does not allow gives no result.
std::optional<QStringList> launcherArguments(const QString& exec, const QString& file) {
    // The escapes need a pass of their own because the quoting rules apply to its result: four
    // backslashes in the entry become two here and a single one after unquoting.
    QString text;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (exec[i] != u'\\' || i + 1 == exec.size()) {
            text += exec[i];
            continue;
        }
        // Takes the escaped character along, so it is not looked at again. An unknown pair keeps
        // its backslash and is left to the quoting rules.
        const QChar next = exec[++i];
        if (next == u's')
            text += u' ';
        else if (next == u'n')
            text += u'\n';
        else if (next == u't')
            text += u'\t';
        else if (next == u'r')
            text += u'\r';
        else if (next == u'\\')
            text += u'\\';
        else
            text += QStringLiteral("\\") + next;
    }

    // Characters that may stand only inside quotes; one of them in a bare argument rejects the
    // whole line.
    static const QString reserved = QStringLiteral("\"'\\><~|&;$*?#()`");
    const auto isSpace = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; };
    QStringList arguments;
    qsizetype i = 0;
    while (i < text.size()) {
        if (isSpace(text[i])) {
            ++i;
            continue;
        }
        QString argument;
        bool quoted = false;
        if (text[i] == u'"') {
            quoted = true;
            // Ends with i on the closing quote. An escaped quote is stepped over together with its
            // backslash, so it becomes part of the argument instead of ending it.
            for (++i;; ++i) {
                if (i >= text.size())
                    return std::nullopt; // no closing quote
                if (text[i] == u'"')
                    break;
                if (text[i] == u'\\') {
                    // Between quotes a backslash may stand only before a double quote, backtick,
                    // dollar sign or another backslash.
                    if (i + 1 >= text.size() || !QStringLiteral("\"`$\\").contains(text[i + 1]))
                        return std::nullopt;
                    ++i;
                }
                argument += text[i];
            }
            ++i;
            if (i < text.size() && !isSpace(text[i]))
                return std::nullopt; // only whole arguments may be quoted
        } else {
            for (; i < text.size() && !isSpace(text[i]); ++i) {
                if (reserved.contains(text[i]))
                    return std::nullopt; // should have been quoted
                argument += text[i];
            }
        }
        // The file replaces a bare %f as one finished argument, so blanks in its name cannot split
        // it. A quoted "%f" does not match here and is refused by the loop below.
        if (!quoted && argument == QStringLiteral("%f")) {
            arguments.append(file);
            continue;
        }
        QString expanded;
        for (qsizetype k = 0; k < argument.size(); ++k) {
            if (argument[k] != u'%') {
                // A doubled percent sign stands for one: "/opt/100%%/korvane" gives
                // "/opt/100%/korvane", whereas a single one makes the line invalid.
                expanded += argument[k];
            } else if (k + 1 < argument.size() && argument[k + 1] == u'%') {
                expanded += u'%';
                ++k;
            } else {
                return std::nullopt; // a field code where none belongs
            }
        }
        arguments.append(expanded);
    }
    return arguments;
}

// The arguments the recorder was started with, once it has written them.
std::optional<QStringList> recordedArguments(const QString& path) {
    // A launcher may return before the program it started has written anything, so the file is
    // polled every 20 ms for up to 15 seconds. Its mere existence ends the wait, so it has to be
    // complete by the time it appears under this name.
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(path)) {
        if (timer.elapsed() > 15'000)
            return std::nullopt;
        QThread::msleep(20);
    }
    QStringList arguments;
    const QByteArray bytes = readAll(path);
    // Each argument is followed by a zero byte, so two arguments split into three parts, the last
    // of them empty; that one is removed below. An argument that is itself empty is kept.
    for (const QByteArray& argument : bytes.split('\0'))
        arguments.append(QString::fromUtf8(argument));
    arguments.removeLast(); // after the last terminator
    return arguments;
}

class AssociationTest : public testing::Test {
protected:
    // Must stay ahead of data and config, whose initialisers use it. Each test gets a fixture
    // object of its own, and with it new values for all three.
    TempDir tmp;
    // Spaces in both, so the database tools must get each as one argument.
    QString data = tmp.file(QStringLiteral("data home"));
    QString config = tmp.file(QStringLiteral("config home"));

    // The environment of a session whose only data and config folders are the
    // temporary ones, outside any desktop and its message bus.
    QProcessEnvironment session() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Left in place, these would let the desktop the tests happen to run on decide which way
        // the xdg tools go, and results would differ between machines.
        for (const char* name :
             {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
              "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "DBUS_SESSION_BUS_ADDRESS",
              "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        QDir().mkpath(tmp.file(QStringLiteral("home")));
        env.insert(QStringLiteral("HOME"), tmp.file(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        // The system folders are named but not created, so entries installed on the machine cannot
        // answer a query in place of the registered ones.
        env.insert(QStringLiteral("XDG_DATA_DIRS"), tmp.file(QStringLiteral("system data")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), tmp.file(QStringLiteral("system config")));
        return env;
    }

    // A copy of the recorder at programPath, with its output going to outPath.
    QProcessEnvironment recorderAt(const QString& programPath, const QString& outPath) {
        QDir().mkpath(QFileInfo(programPath).path());
        // QFile::copy does not overwrite, so programPath must be new; it carries the permissions
        // over, which keeps the copy executable. EXPECT is used because ASSERT cannot stand in a
        // function that returns a value.
        EXPECT_TRUE(QFile::copy(QStringLiteral(KORVANE_ARG_RECORDER), programPath));
        QProcessEnvironment env = session();
        // The recorder inherits this variable through whichever launcher starts it, so the
        // launcher's own command line stays free of test details.
        env.insert(QStringLiteral("KORVANE_ARGS_OUT"), outPath);
        return env;
    }
};

TEST_F(AssociationTest, WritesTheTypeTheIconTheEntryAndTheDefault) {
    RegisterProjectType(QStringLiteral("/opt/korvane/bin/korvane"), data, config);

    EXPECT_EQ(readAll(data + TypeFile),
              readAll(Packaging + QStringLiteral("/korvane-project.xml")));
    EXPECT_EQ(readAll(data + IconFile), readAll(Packaging + QStringLiteral("/korvane.svg")));
    // The packaged entry, started by the program's own path.
    QByteArray expected = readAll(Packaging + QStringLiteral("/korvane.desktop"));
    // Guards the replacement that follows: if the packaged line read differently, replace would
    // change nothing and the comparison would fail for an unclear reason.
    ASSERT_TRUE(expected.contains("\nExec=korvane %f\n"));
    expected.replace("\nExec=korvane %f\n", "\nExec=/opt/korvane/bin/korvane %f\n");
    EXPECT_EQ(readAll(data + EntryFile), expected);
    EXPECT_EQ(readAll(config + QStringLiteral("/mimeapps.list")),
              "[Default Applications]\napplication/x-korvane-project=korvane.desktop\n");

    // Both databases rebuilt in the given folder.
    if (tool("update-mime-database").isEmpty() || tool("update-desktop-database").isEmpty())
        GTEST_SKIP() << "update-mime-database or update-desktop-database is not installed";
    // From here on the checks read what the tools made; the comparisons of the written files have
    // already run, even where the test ends up skipped.
    EXPECT_TRUE(QFile::exists(data + MimeCache));
    EXPECT_TRUE(readAll(data + QStringLiteral("/mime/globs2"))
                    .contains("application/x-korvane-project:*.kvp"));
    // The line breaks on both sides make sure that the whole line matches, not part of a longer
    // one.
    EXPECT_TRUE(readAll(data + DesktopCache)
                    .contains("\napplication/x-korvane-project=korvane.desktop;\n"));
}

TEST_F(AssociationTest, ExecLineGivesTheLauncherTheProgramAndTheFile) {
    struct Case {
        const char* what;
        QString folder;
        bool quoted;
    };
    // The last column tells whether the Exec value must start with a quote. A percent sign is
    // escaped by doubling and needs none, so "/opt/100%" has false, while a blank, quote, dollar
    // sign or tab demands it.
    const Case cases[] = {
        {"plain", QStringLiteral("/opt/korvane/bin"), false},
        {"non-ASCII", QStringLiteral("/opt/视频工具"), false},
        {"percent", QStringLiteral("/opt/100%"), false},
        {"spaces and percent", QStringLiteral("/home/me/My Programs 100%"), true},
        {"double quotes", QStringLiteral("/tmp/say \"cheese\""), true},
        {"dollar", QStringLiteral("/tmp/$HOME"), true},
        {"backtick", QStringLiteral("/tmp/`id`"), true},
        {"backslash", QStringLiteral("/tmp/back\\slash\\"), true},
        {"apostrophe, hash, tilde", QStringLiteral("/tmp/it's #1 ~me"), true},
        {"tab and newline", QStringLiteral("/tmp/two\tparts\nand lines"), true},
    };
    const QString project = QStringLiteral("/home/me/my projects/cut 1.kvp");
    const QString validator = tool("desktop-file-validate");
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString program = c.folder + QStringLiteral("/korvane");
        // Each case gets its own folders, so no entry is left over from the one before. The index
        // is raised here and reused for the config folder, which keeps both under the same case
        // number.
        const QString caseData = tmp.file(QStringLiteral("case %1/data").arg(++index));
        RegisterProjectType(program, caseData,
                            tmp.file(QStringLiteral("case %1/config").arg(index)));

        const QString exec = execValue(caseData + EntryFile);
        // The entry must hold the text of DesktopExecLine unchanged, so that function has to apply
        // both the quoting and the string escapes.
        EXPECT_EQ(exec, DesktopExecLine(program));
        EXPECT_EQ(exec.startsWith(u'"'), c.quoted) << exec.toStdString();
        const auto arguments = launcherArguments(exec, project);
        // Ends the test on a line the parser refuses, because the next check dereferences the
        // result.
        ASSERT_TRUE(arguments.has_value()) << exec.toStdString();
        // Whatever the folder contains, undoing the escapes must give back exactly two arguments:
        // the path that was registered and the file.
        EXPECT_EQ(*arguments, (QStringList{program, project})) << exec.toStdString();

        if (!validator.isEmpty()) {
            // An extra check by the official validator where it is installed; the parser above
            // covers the other machines.
            const Outcome check = run(validator, {caseData + EntryFile}, session());
            EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
        }
    }
}

// GLib's launcher, the one xdg-open uses on GNOME, starts the program exactly
// as registered and hands it the file as one argument.
TEST_F(AssociationTest, DesktopLaunchersStartTheProgramWithTheFile) {
    const QString gio = tool("gio");
    const QString xdgOpen = tool("xdg-open");
    if (gio.isEmpty() || xdgOpen.isEmpty())
        GTEST_SKIP() << "gio (libglib2.0-bin) or xdg-open (xdg-utils) is not installed";

    // No '%': GLib looks for the program before it expands "%%", so it rejects
    // such a path however it is written.
    const QString program =
        tmp.file(QStringLiteral("Korvane \"dev\" $HOME `id` back\\slash it's/korvane"));
    const QString project = tmp.file(QStringLiteral("my projects/cut 1.kvp"));
    writeBytes(project, "[Project]\r\n");
    // Each launcher gets its own output file. With a shared one, recordedArguments would find the
    // first result still there and the second launch would pass without having started anything.
    const QString launched = tmp.file(QStringLiteral("launched"));
    const QString opened = tmp.file(QStringLiteral("opened"));
    // The recorder has to be in place before the launch, since the entry names this very path as
    // the program to start.
    QProcessEnvironment env = recorderAt(program, launched);
    RegisterProjectType(program, data, config);

    // gio is given the entry itself, so this step tests the Exec line alone, without any lookup of
    // types or defaults.
    const Outcome launch = run(gio, {QStringLiteral("launch"), data + EntryFile, project}, env);
    ASSERT_EQ(launch.exitCode, 0) << launch.err.toStdString();
    // The optional is compared as a whole: if the recorder never wrote its file, the missing value
    // differs from the list and the check fails.
    EXPECT_EQ(recordedArguments(launched), (QStringList{program, project}));

    // xdg-open, as on a GNOME desktop: the type found from the name, its default
    // application looked up and started.
    env.insert(QStringLiteral("KORVANE_ARGS_OUT"), opened);
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    const Outcome open = run(xdgOpen, {project}, env);
    ASSERT_EQ(open.exitCode, 0) << open.err.toStdString();
    EXPECT_EQ(recordedArguments(opened), (QStringList{program, project}));
}

TEST_F(AssociationTest, XdgMimeResolvesTheTypeAndItsDefault) {
    const QString xdgMime = tool("xdg-mime");
    if (xdgMime.isEmpty())
        GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
    // xdg-mime 1.1.3 splits its list of data folders at spaces.
    data = tmp.file(QStringLiteral("data"));
    // Both folders must be changed before recorderAt is called, because it copies their current
    // values into the environment.
    config = tmp.file(QStringLiteral("config"));
    const QString project = tmp.file(QStringLiteral("my projects/cut 1.kvp"));
    writeBytes(project, "[Project]\r\n");
    // Nothing is started in this test. The recorder is copied so that the first program registered
    // below exists as a file, and the output path is given only because the helper wants one.
    QProcessEnvironment env = recorderAt(tmp.file(QStringLiteral("Program Files/korvane")),
                                         tmp.file(QStringLiteral("unused")));
    // Outside a known desktop xdg-mime asks file(1), which knows no installed
    // types; on GNOME it asks GLib, which reads the shared MIME database.
    QProcessEnvironment gnome = env;
    gnome.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    const QStringList defaultQuery = {QStringLiteral("query"), QStringLiteral("default"),
                                      QString::fromLatin1(ProjectMimeType)};
    const QStringList typeQuery = {QStringLiteral("query"), QStringLiteral("filetype"), project};

    // Neither is known before.
    EXPECT_EQ(run(xdgMime, defaultQuery, env).out, QString());
    EXPECT_NE(run(xdgMime, typeQuery, gnome).out, QString::fromLatin1(ProjectMimeType));

    // A program path that must be quoted and one that needs no quotes.
    for (const QString& program : {tmp.file(QStringLiteral("Program Files/korvane")),
                                   QStringLiteral(KORVANE_ARG_RECORDER)}) {
        SCOPED_TRACE(program.toStdString());
        // The second round registers over the files of the first, so a changed program path is
        // also tried on a folder that is already set up.
        RegisterProjectType(program, data, config);
        const Outcome query = run(xdgMime, defaultQuery, env);
        EXPECT_EQ(query.exitCode, 0) << query.err.toStdString();
        EXPECT_EQ(query.out, QStringLiteral("korvane.desktop"));
        const Outcome type = run(xdgMime, typeQuery, gnome);
        EXPECT_EQ(type.exitCode, 0) << type.err.toStdString();
        EXPECT_EQ(type.out, QString::fromLatin1(ProjectMimeType));
    }
}

TEST_F(AssociationTest, RunningTwiceGivesTheSameFiles) {
    // Starting with another default and an unrelated entry makes the first run edit a list, not
    // just create one.
    writeBytes(config + QStringLiteral("/mimeapps.list"),
               "[Default Applications]\ntext/html=firefox.desktop\n"
               "application/x-korvane-project=other.desktop\n");
    const QString program = QStringLiteral("/opt/My Programs/korvane");
    RegisterProjectType(program, data, config);
    const auto dataOnce = snapshot(data);
    const auto configOnce = snapshot(config);
    // Keeps the comparison from passing on empty folders: type, icon and entry must be there. The
    // number is a lower bound because the database tools, where installed, add files of their own.
    ASSERT_GE(dataOnce.size(), 3U);

    RegisterProjectType(program, data, config);
    // Includes the files made by the database tools, so rebuilding them must also give the same
    // bytes.
    EXPECT_EQ(snapshot(data), dataOnce);
    EXPECT_EQ(snapshot(config), configOnce);
}

TEST_F(AssociationTest, DefaultIsSetAndOtherEntriesKept) {
    struct Case {
        const char* what;
        std::optional<QByteArray> before; // none: no list yet
        QByteArray after;
    };
    const QByteArray ours = "application/x-korvane-project=korvane.desktop";
    // The key counts only in full and only inside [Default Applications]; the same key in another
    // group stays. An old value is replaced whole, even a list that already names korvane.desktop.
    // Line ends are kept, so a CRLF file gets its new line with CRLF, and a last line without an
    // end is given a plain newline.
    const Case cases[] = {
        {"no list", std::nullopt, "[Default Applications]\n" + ours + "\n"},
        {"empty list", QByteArray(), "[Default Applications]\n" + ours + "\n"},
        {"another program is the default",
         "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
         "text/html=firefox.desktop\napplication/x-korvane-project=other.desktop;korvane.desktop;\n"
         "video/x-msvideo=vlc.desktop\n",
         "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
         "text/html=firefox.desktop\n" +
             ours + "\nvideo/x-msvideo=vlc.desktop\n"},
        {"spaces around =, CRLF, a comment, no final newline",
         "# mine\r\n[Default Applications]\r\napplication/x-korvane-project = other.desktop\r\n"
         "text/html=firefox.desktop",
         "# mine\r\n[Default Applications]\r\n" + ours + "\r\ntext/html=firefox.desktop\n"},
        {"no default yet: added at the end of the group, look-alike keys untouched",
         "[Default Applications]\ntext/html=firefox.desktop\n"
         "application/x-korvane-project-old=old.desktop\n\n"
         "[Added Associations]\napplication/x-korvane-project=other.desktop;\n",
         "[Default Applications]\ntext/html=firefox.desktop\n"
         "application/x-korvane-project-old=old.desktop\n" +
             ours + "\n\n[Added Associations]\napplication/x-korvane-project=other.desktop;\n"},
        {"no defaults group", "[Added Associations]\ntext/plain=gedit.desktop;\n",
         "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n" + ours +
             "\n"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString caseConfig = tmp.file(QStringLiteral("config %1").arg(++index));
        const QString list = caseConfig + QStringLiteral("/mimeapps.list");
        // Without a text to start from, the config folder does not exist either and registration
        // has to create it; the empty text gives a file of no bytes instead.
        if (c.before)
            writeBytes(list, *c.before);
        // The data folder is shared by all cases, since only the list in the case's own config
        // folder is compared.
        RegisterProjectType(QStringLiteral("/opt/korvane/bin/korvane"), data, caseConfig);
        EXPECT_EQ(readAll(list), c.after);
        // On a list that is already right, another run must add neither a second line for the type
        // nor further blank lines.
        RegisterProjectType(QStringLiteral("/opt/korvane/bin/korvane"), data, caseConfig);
        EXPECT_EQ(readAll(list), c.after) << "second run";
    }
}

TEST_F(AssociationTest, WriteFailureStopsAtTheFirstFile) {
    struct Case {
        const char* what;
        QString dataHome;      // relative to the test folder
        QString configHome;    // relative to the test folder
        QString blockingFile;  // a file where a folder is needed
        QString blockingDir;   // a folder where a file is needed
        QString failing;       // the file the message names
        QStringList written;   // files the run wrote before failing
        QStringList unwritten; // files it must not have written
    };
    const QString list = QStringLiteral("config/mimeapps.list");
    // Together the cases pin down the order of work: type and icon, then the entry, then the
    // default list, and the database tools last. The final case shows the last step, as the entry
    // is there but neither cache is.
    const Case cases[] = {
        {"data folder below a file",
         QStringLiteral("afile/share"),
         QStringLiteral("config"),
         QStringLiteral("afile"),
         {},
         QStringLiteral("afile/share") + TypeFile,
         {},
         {}},
        {"applications is a file",
         QStringLiteral("data"),
         QStringLiteral("config"),
         QStringLiteral("data/applications"),
         {},
         QStringLiteral("data") + EntryFile,
         {QStringLiteral("data") + TypeFile, QStringLiteral("data") + IconFile},
         {QStringLiteral("data") + MimeCache}},
        {"the entry's name is a folder",
         QStringLiteral("data"),
         QStringLiteral("config"),
         {},
         QStringLiteral("data") + EntryFile,
         QStringLiteral("data") + EntryFile,
         {QStringLiteral("data") + TypeFile, QStringLiteral("data") + IconFile},
         {QStringLiteral("data") + MimeCache}},
        {"config folder below a file",
         QStringLiteral("data"),
         QStringLiteral("cfile/config"),
         QStringLiteral("cfile"),
         {},
         QStringLiteral("cfile/config/mimeapps.list"),
         {QStringLiteral("data") + TypeFile, QStringLiteral("data") + IconFile,
          QStringLiteral("data") + EntryFile},
         {QStringLiteral("data") + MimeCache, QStringLiteral("data") + DesktopCache}},
    };
    const QByteArray userList =
        "[Default Applications]\napplication/x-korvane-project=other.desktop\n";
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString root = tmp.file(QStringLiteral("case %1").arg(++index));
        // Holds root by reference, so it serves only within this round of the loop.
        const auto at = [&](const QString& relative) { return root + u'/' + relative; };
        if (!c.blockingFile.isEmpty())
            makeFile(at(c.blockingFile));
        if (!c.blockingDir.isEmpty())
            QDir().mkpath(at(c.blockingDir));
        // In the last case a plain file stands where the config folder's parent should be, so no
        // list can be prepared there.
        const bool listPossible = c.configHome == QStringLiteral("config");
        // The prepared list names another program, so that a default set too early would show as a
        // changed file.
        if (listPossible)
            writeBytes(at(list), userList);

        // Stays empty if nothing is thrown; the check for the path then fails, so a run that
        // wrongly succeeds is noticed too.
        QString message;
        try {
            RegisterProjectType(QStringLiteral("/opt/korvane/bin/korvane"), at(c.dataHome),
                                at(c.configHome));
        } catch (const std::runtime_error& e) {
            message = QString::fromStdString(e.what());
        }
        EXPECT_TRUE(message.contains(at(c.failing))) << message.toStdString();
        for (const QString& file : c.written)
            EXPECT_TRUE(QFile::exists(at(file))) << file.toStdString();
        // Shows that the run stopped at the failing file instead of carrying on with the later
        // steps.
        for (const QString& file : c.unwritten)
            EXPECT_FALSE(QFile::exists(at(file))) << file.toStdString();
        if (listPossible) {
            EXPECT_EQ(readAll(at(list)), userList) << "the user's list is left alone";
        }
    }
}

TEST_F(AssociationTest, DatabaseToolsMissingAreSkippedFailingAreErrors) {
    const QString mimeTool = tool("update-mime-database");
    const QString desktopTool = tool("update-desktop-database");
    if (mimeTool.isEmpty() || desktopTool.isEmpty())
        GTEST_SKIP() << "update-mime-database or update-desktop-database is not installed";
    // Found, like the two tools above, while the full PATH is in force; the links made below need
    // absolute targets. It does nothing but exit with code 1, which the message check relies on.
    const QString failing = QStandardPaths::findExecutable(QStringLiteral("false"));
    ASSERT_FALSE(failing.isEmpty());

    struct Case {
        const char* what;
        QString mimeTarget;    // what update-mime-database runs; empty: missing
        QString desktopTarget; // what update-desktop-database runs
        QString error;         // the tool the message names; empty: no error
        bool mimeCache;
        bool desktopCache;
    };
    // The second case gives a working desktop tool and still expects no desktop cache: the MIME
    // tool runs first, and its failure ends the run.
    const Case cases[] = {
        {"neither installed", {}, {}, {}, false, false},
        {"MIME tool fails", failing, desktopTool, QStringLiteral("update-mime-database"), false,
         false},
        {"desktop tool fails", mimeTool, failing, QStringLiteral("update-desktop-database"), true,
         false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString root = tmp.file(QStringLiteral("case %1").arg(++index));
        const QString bin = root + QStringLiteral("/bin");
        QDir().mkpath(bin);
        // The link gives the target the name of the tool. With an empty target no link is made,
        // and the lookup finds nothing, as on a machine without the tool.
        if (!c.mimeTarget.isEmpty())
            QFile::link(c.mimeTarget, bin + QStringLiteral("/update-mime-database"));
        if (!c.desktopTarget.isEmpty())
            QFile::link(c.desktopTarget, bin + QStringLiteral("/update-desktop-database"));

        QString message;
        {
            // PATH holds nothing but the case's own folder, so installed tools cannot step in. The
            // block ends the guard's life before the checks, and the next case starts from the old
            // PATH.
            const ScopedEnv path("PATH", QFile::encodeName(bin));
            try {
                RegisterProjectType(QStringLiteral("/opt/korvane/bin/korvane"),
                                    root + QStringLiteral("/data"),
                                    root + QStringLiteral("/config"));
            } catch (const std::runtime_error& e) {
                message = QString::fromStdString(e.what());
            }
        }
        // A tool that is not installed must pass without an error, unlike one that runs and fails.
        if (c.error.isEmpty()) {
            EXPECT_EQ(message, QString());
        } else {
            EXPECT_TRUE(message.contains(c.error)) << message.toStdString();
            EXPECT_TRUE(message.contains(QStringLiteral("exit code 1"))) << message.toStdString();
        }
        // Expected in every case, so the default must be written before the tools run and a
        // failing tool must not take it back.
        EXPECT_TRUE(QFile::exists(root + QStringLiteral("/config/mimeapps.list")));
        EXPECT_EQ(QFile::exists(root + QStringLiteral("/data") + MimeCache), c.mimeCache);
        EXPECT_EQ(QFile::exists(root + QStringLiteral("/data") + DesktopCache), c.desktopCache);
    }
}

TEST(UserFolders, ComeFromTheEnvironmentOrTheHomeFolder) {
    // A known home folder makes the fallback paths predictable; the guard lasts until the end of
    // the test.
    const ScopedEnv home("HOME", "/home/someone");
    struct Case {
        std::optional<QByteArray> value; // none: unset
        QString data;
        QString config;
    };
    // Only an absolute value is taken over. Unset, empty and relative values all lead to the
    // folders below HOME.
    const Case cases[] = {
        {std::nullopt, QStringLiteral("/home/someone/.local/share"),
         QStringLiteral("/home/someone/.config")},
        {QByteArray(), QStringLiteral("/home/someone/.local/share"),
         QStringLiteral("/home/someone/.config")},
        {QByteArray("relative/folder"), QStringLiteral("/home/someone/.local/share"),
         QStringLiteral("/home/someone/.config")},
        {QByteArray("/srv/my folder"), QStringLiteral("/srv/my folder"),
         QStringLiteral("/srv/my folder")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)").toStdString());
        const ScopedEnv dataHome("XDG_DATA_HOME", c.value.value_or(QByteArray()));
        const ScopedEnv configHome("XDG_CONFIG_HOME", c.value.value_or(QByteArray()));
        // The guards can only set a variable, so the unset case removes both by hand; their
        // destructors still bring back the state from before the case.
        if (!c.value) {
            qunsetenv("XDG_DATA_HOME");
            qunsetenv("XDG_CONFIG_HOME");
        }
        EXPECT_EQ(UserDataHome(), c.data);
        EXPECT_EQ(UserConfigHome(), c.config);
    }
}

} // namespace
} // namespace korvane

int main(int argc, char** argv) {
    // Created before the tests and alive until the last one ends, because they run programs
    // through QProcess, for which Qt expects an application object.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
