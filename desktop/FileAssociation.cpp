#include "desktop/FileAssociation.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <stdexcept>

// The resources live in a static library; the linker keeps them only when
// something names them.
static void initAssociationResources() {
    Q_INIT_RESOURCE(korvane);
}

namespace korvane {

namespace {

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

QString baseDirectory(const char* variable, const QString& fallback) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + QLatin1Char('/') + fallback;
}

QByteArray resource(const QString& name) {
    QFile file(QStringLiteral(":/korvane/") + name);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("The program's copy of %1 is missing").arg(name));
    return file.readAll();
}

// Replaces the whole file or leaves it as it was; never half written.
void writeFile(const QString& path, const QByteArray& content) {
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder))
        fail(QStringLiteral("Can't write %1: can't create the folder %2").arg(path, folder));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        fail(QStringLiteral("Can't write %1: %2").arg(path, file.errorString()));
}

QByteArray readExisting(const QString& path) {
    QFile file(path);
    if (!file.exists())
        return {};
    // An unreadable list is not replaced: it would lose the user's other entries.
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Can't read %1: %2").arg(path, file.errorString()));
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("Can't read %1: %2").arg(path, file.errorString()));
    return content;
}

QByteArray desktopEntry(const QString& programPath) {
    QByteArrayList lines = resource(QStringLiteral("korvane.desktop")).split('\n');
    bool replaced = false;
    for (QByteArray& line : lines) {
        if (line.startsWith("Exec=")) {
            line = "Exec=" + DesktopExecLine(programPath).toUtf8();
            replaced = true;
        }
    }
    if (!replaced)
        fail(QStringLiteral("The program's copy of korvane.desktop has no Exec line"));
    return lines.join('\n');
}

QByteArray withoutCarriageReturn(const QByteArray& line) {
    return line.endsWith('\r') ? line.chopped(1) : line;
}

bool isGroupHeader(const QByteArray& line) {
    return withoutCarriageReturn(line).trimmed().startsWith('[');
}

bool isDefaultsHeader(const QByteArray& line) {
    return withoutCarriageReturn(line).trimmed() == "[Default Applications]";
}

bool hasKey(const QByteArray& line, const QByteArray& key) {
    const qsizetype equals = line.indexOf('=');
    return equals > 0 && line.left(equals).trimmed() == key;
}

// The list with key=value in [Default Applications]: every line of that key
// there is replaced, else the entry is added at the end of the group, else the
// group is added at the end of the file. Other lines keep their exact bytes.
QByteArray withDefaultApplication(const QByteArray& list, const QByteArray& key,
                                  const QByteArray& value) {
    const QByteArray entry = key + '=' + value;
    QByteArrayList lines = list.split('\n');
    // A final newline leaves an empty last piece, which is not a line.
    const bool endsWithNewline = list.isEmpty() || list.endsWith('\n');
    if (endsWithNewline)
        lines.removeLast();

    bool inDefaults = false;
    bool inFirstDefaults = false;
    bool found = false;
    qsizetype endOfFirstDefaults = -1; // after its last non-blank line
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (isGroupHeader(lines[i])) {
            inDefaults = isDefaultsHeader(lines[i]);
            inFirstDefaults = inDefaults && endOfFirstDefaults < 0;
            if (inFirstDefaults)
                endOfFirstDefaults = i + 1;
            continue;
        }
        if (!inDefaults)
            continue;
        if (hasKey(lines[i], key)) {
            lines[i] = lines[i].endsWith('\r') ? entry + '\r' : entry;
            found = true;
        }
        if (inFirstDefaults && !withoutCarriageReturn(lines[i]).trimmed().isEmpty())
            endOfFirstDefaults = i + 1;
    }
    if (!found) {
        if (endOfFirstDefaults >= 0) {
            lines.insert(endOfFirstDefaults, entry);
        } else {
            if (!lines.isEmpty())
                lines.append(QByteArray());
            lines.append("[Default Applications]");
            lines.append(entry);
        }
    }
    return lines.join('\n') + '\n';
}

void runTool(const QString& name, const QStringList& arguments) {
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty())
        return; // Not installed: the desktop rereads the files on its own, only later.
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1))
        fail(QStringLiteral("Can't start %1: %2").arg(program, process.errorString()));
    if (!process.waitForFinished(120'000)) {
        process.kill();
        process.waitForFinished(-1);
        fail(QStringLiteral("%1 did not finish within two minutes").arg(program));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString errors = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        const QString ending = process.exitStatus() == QProcess::NormalExit
                                   ? QStringLiteral("exit code %1").arg(process.exitCode())
                                   : QStringLiteral("crashed");
        fail(QStringLiteral("%1 %2 failed (%3)%4")
                 .arg(program, arguments.join(QLatin1Char(' ')), ending,
                      errors.isEmpty() ? QString() : QStringLiteral(": ") + errors.left(500)));
    }
}

} // namespace

QString UserDataHome() {
    return baseDirectory("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString UserConfigHome() {
    return baseDirectory("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString DesktopExecLine(const QString& programPath) {
    // Characters that make a desktop launcher split or interpret the argument.
    static const QString reserved = QStringLiteral(" \t\n\r\"'\\><~|&;$*?#()`");
    const bool quote =
        programPath.isEmpty() || std::any_of(programPath.begin(), programPath.end(),
                                             [](QChar c) { return reserved.contains(c); });
    QString argument;
    if (quote) {
        argument += QLatin1Char('"');
        for (QChar c : programPath) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                argument += QLatin1Char('\\');
            argument += c;
        }
        argument += QLatin1Char('"');
    } else {
        argument = programPath;
    }
    // A lone % would start a field code. GLib's launchers look for the program
    // before undoing "%%", so they refuse such a path, but there is no other
    // way to write it.
    argument.replace(QLatin1Char('%'), QStringLiteral("%%"));

    // The value is read as a desktop entry string first, which undoes these.
    QString line;
    for (QChar c : argument + QStringLiteral(" %f")) {
        if (c == u'\\')
            line += QStringLiteral("\\\\");
        else if (c == u'\n')
            line += QStringLiteral("\\n");
        else if (c == u'\t')
            line += QStringLiteral("\\t");
        else if (c == u'\r')
            line += QStringLiteral("\\r");
        else
            line += c;
    }
    return line;
}

void RegisterProjectType(const QString& programPath, const QString& dataHome,
                         const QString& configHome) {
    if (!QDir::isAbsolutePath(programPath))
        throw std::invalid_argument("RegisterProjectType needs the program's full path");
    initAssociationResources();

    // Type and icon first, so the entry never names something not there yet.
    const QString mimeFolder = dataHome + QStringLiteral("/mime");
    const QString applications = dataHome + QStringLiteral("/applications");
    writeFile(mimeFolder + QStringLiteral("/packages/korvane-project.xml"),
              resource(QStringLiteral("korvane-project.xml")));
    writeFile(dataHome + QStringLiteral("/icons/hicolor/scalable/apps/korvane.svg"),
              resource(QStringLiteral("korvane.svg")));
    writeFile(applications + QLatin1Char('/') + QLatin1String(DesktopEntryName),
              desktopEntry(programPath));

    const QString listPath = configHome + QStringLiteral("/mimeapps.list");
    writeFile(listPath,
              withDefaultApplication(readExisting(listPath), ProjectMimeType, DesktopEntryName));

    runTool(QStringLiteral("update-mime-database"), {mimeFolder});
    runTool(QStringLiteral("update-desktop-database"), {applications});
}

} // namespace korvane
