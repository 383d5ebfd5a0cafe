#pragma once

// Runs a helper tool (ffmpeg, ffprobe, the encoder) from an argument vector,
// never through a shell, and collects its result.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace korvane::test {

struct ToolRun {
    bool finished = false; // started and ended by itself within the time limit
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts a process set up by the caller and collects its result; one that
// does not end within the limit is killed and reported as not finished.
inline ToolRun RunProcess(QProcess& process, int timeoutMs = 120000) {
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    ToolRun run;
    if (!process.waitForStarted(timeoutMs))
        return run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

inline ToolRun
RunTool(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
        int timeoutMs = 120000) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    return RunProcess(process, timeoutMs);
}

// "program arguments -> exit code: standard error", for a failed assertion.
inline QString DescribeRun(const QString& program, const QStringList& arguments,
                           const ToolRun& run) {
    return QStringLiteral("%1 %2 -> %3: %4")
        .arg(program, arguments.join(u' '),
             run.finished ? QString::number(run.exitCode) : QStringLiteral("did not finish"),
             QString::fromLocal8Bit(run.err.left(2000)));
}

} // namespace korvane::test
