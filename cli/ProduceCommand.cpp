/*
 * Carries out the produce command, from its raw arguments to its exit code. Three passes take this
 * command's own options out of the arguments before the common parser, which refuses options it
 * does not know, sees the rest. The project's segments then become one request, which is planned,
 * produced or cut into a seam reel. While a production runs, signals reach it as a stop request
 * through a process-wide pipe, and an observer prints or collects its message lines. Once the
 * project is being opened, every way out goes through one closure that writes the text or JSON
 * result and picks the exit code.
 */
#include "cli/ProduceCommand.h"

#include "cli/CommandArguments.h"

#include "base/DisplayPath.h"
#include "cli/ProjectSummary.h"
#include "production/EncoderLocator.h"
#include "production/PlanText.h"
#include "production/Production.h"
#include "production/SeamReel.h"
#include "production/SegmentChapters.h"
#include "production/SegmentFiles.h"
#include "project/TimeCode.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace korvane {

// Handed to ParseCommandArguments for --help. The defaults it tells are values elsewhere, the
// engine in RunProduceCommand and the seam length in kDefaultSeamSeconds, so they have to be
// changed together.
const char* const kProduceHelp =
    "Usage: korvane-cli produce PROJECT.kvp OUTPUT [--engine NAME] [--plan] [--json]\n"
    "                           [--chapters]\n"
    "       korvane-cli produce PROJECT.kvp FOLDER --separate [--names TEMPLATE]\n"
    "                           [--overwrite] [--engine NAME] [--plan] [--json]\n"
    "       korvane-cli produce PROJECT.kvp OUTPUT --seams [SECONDS] [--json]\n"
    "\n"
    "Cuts every segment of the project and joins them into OUTPUT, checking each cut\n"
    "and the joined file, as Korvane's produce command does. The output type follows\n"
    "the first segment: an MPEG-1 project's output ends in .mpg.\n"
    "--engine mencoder (the default) cuts with MEncoder, at keyframes; --engine\n"
    "builtin uses the built-in engine, which re-encodes the frames at a cut so that\n"
    "each segment holds exactly the frames marked.\n"
    "--chapters (built-in engine; MP4, MOV, MKV and WebM outputs) gives the output a\n"
    "chapter per segment, from its first picture to the next segment's, titled with\n"
    "the segment's name or \"Segment N\", in place of the chapters of the sources.\n"
    "--plan writes nothing: it prints per segment the line Korvane's preview shows,\n"
    "whether the cut is exact, where it starts when not, and how many frames are\n"
    "copied and re-encoded (--json adds the first and last frame's times, in\n"
    "seconds on the file's own clock, as the preview and the marks count them).\n"
    "Progress goes to standard error; the message lines to standard output, or with\n"
    "--json one object {ok, status, output, lines, segments, engine, plan, error}\n"
    "(with --plan: {ok, engine, plan, error}).\n"
    "--seams S writes to OUTPUT instead the seam reel: S seconds either side of every\n"
    "seam (2 when S is left out), cut by the built-in engine exactly as it cuts the\n"
    "film there, and checked as the film would be (--json adds \"seams\", the time of\n"
    "every seam in the reel, in seconds on its own clock).\n"
    "Nothing is run when a segment's file is missing, when the output is a source or\n"
    "the project file itself, or when its folder is not there.\n"
    "--separate makes each segment a file of its own in FOLDER, with the same\n"
    "checks, instead of joining them. TEMPLATE names the files ({project}-{nn} by\n"
    "default): {project} is the project file's name without its extension,\n"
    "{nn} the segment's number from 01, {source} its source's name; the\n"
    "extension is added, the type a joined file of that segment would have.\n"
    "Characters a file name cannot hold become '_'. When one of the files is\n"
    "already there nothing is written, unless --overwrite is given. With --json\n"
    "\"outputs\" lists every file written, also when a later segment failed; a\n"
    "failure names the segment and its file, and the files before it stay.\n"
    "Ctrl+C, SIGTERM, SIGHUP and a closed output pipe stop the encoder and remove\n"
    "every temporary file.\n"
    "\n"
    "Exit codes: 0 the output was written and verified (with --plan: the plan was\n"
    "made), 1 it was not, 2 bad usage.\n";

namespace {

// Receives a production's messages. Lines are kept in both modes, but with --json they are held
// back from standard output, which must carry one JSON object and nothing else.
class ConsoleObserver final : public ProductionObserver {
public:
    explicit ConsoleObserver(bool json) : json_(json) {}
    // Empties the kept list only; lines already printed in text mode stay on the screen.
    void clearLines() override { lines.clear(); }
    void addLine(const QString& line) override {
        lines.append(line);
        if (!json_)
            Print(stdout, line + u'\n');
    }
    void progress(double fraction) override {
        // On a terminal one line rewritten in place; elsewhere a line per tenth.
        const bool terminal = ::isatty(STDERR_FILENO);
        // Both forms round down: 0.456 gives 45 on a terminal and 40 elsewhere, so 100 appears
        // only once the fraction reaches 1.
        const int percent = terminal ? int(fraction * 100) : int(fraction * 10) * 10;
        // Calls that do not change the shown number print nothing. lastPercent_ starts at -1 so
        // that 0% is shown as well.
        if (percent == lastPercent_)
            return;
        lastPercent_ = percent;
        // The number is padded to three places, so each rewrite covers the one before; the line
        // break comes only with 100, to leave the finished line standing.
        if (terminal)
            Print(stderr, QStringLiteral("\rProducing: %1%").arg(percent, 3) +
                              (percent == 100 ? QStringLiteral("\n") : QString()));
        else
            Print(stderr, QStringLiteral("Producing: %1%\n").arg(percent));
    }
    QStringList lines;

private:
    bool json_;
    int lastPercent_ = -1;
};

// Ctrl+C, SIGTERM, SIGHUP (the terminal or the session closes) and SIGPIPE (whoever
// read our output is gone, as `| head` does) ask the production to stop, so that its
// temporary files go before the program ends. A handler may only write to a pipe: a
// thread turns that into a stop request. A write into a closed pipe then fails with
// EPIPE, which printing ignores, so no clean-up waits on a reader.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where write() is allowed but locking, allocating or calling
// request_stop() is not. The byte 1 means stop; the destructor sends 0 to mean done.
extern "C" void onStopSignal(int) {
    // The signal may land between a failed call and the reading of its errno in the interrupted
    // code, so the value is put back before returning.
    const int saved = errno;
    const char byte = 1;
    // The result can be ignored: when the pipe is full, bytes are already waiting in it for the
    // watcher.
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

// Holds the signal handlers for as long as it lives. Its pipe is the global one, because a handler
// gets no object to work on, so two of these must not live at the same time.
class StopOnSignal {
public:
    // The source is taken by value but shares its stop state with the caller's, so a request made
    // here reaches the tokens the caller handed out.
    explicit StopOnSignal(std::stop_source source) {
        // Without a pipe nothing else is set up: the signals keep their former effect and the
        // destructor finds no thread to end. O_CLOEXEC keeps both ends out of programs that are
        // started meanwhile.
        if (::pipe2(g_signalPipe, O_CLOEXEC) != 0)
            return;
        // Signals that keep coming must never block in the handler.
        ::fcntl(g_signalPipe[1], F_SETFL, ::fcntl(g_signalPipe[1], F_GETFL) | O_NONBLOCK);
        // Started before the handlers are installed, so the first signal already finds a reader.
        // The lambda is mutable because request_stop() changes its copy of the source.
        watcher_ = std::thread([source]() mutable {
            char byte = 0;
            ssize_t got;
            // A signal may be delivered to this very thread and break off the read, which is then
            // simply repeated.
            while ((got = ::read(g_signalPipe[0], &byte, 1)) < 0 && errno == EINTR) {
            }
            // One byte settles it and the thread ends. The handlers stay in place, so a second
            // Ctrl+C only adds a byte to the pipe and does not cut the clean-up short.
            if (got == 1 && byte == 1)
                source.request_stop();
        });
        // Zeroed flags mean no SA_RESTART: a blocking system call that a signal interrupts may
        // fail with EINTR instead of carrying on.
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        // The former action of each signal is saved under the same index, for the destructor to
        // put back.
        for (size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &action, &previous_[i]);
    }
    // Undoes the set-up in a fixed order: handlers off, watcher woken and joined, pipe closed.
    // Closing earlier could let a handler or the watcher use a descriptor number that has since
    // been given to another file.
    ~StopOnSignal() {
        // No thread means the constructor gave up at the pipe, so there are no handlers to restore
        // and nothing to close.
        if (!watcher_.joinable())
            return;
        for (size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &previous_[i], nullptr);
        const char done = 0;
        // Wakes a watcher that is still waiting, without asking for a stop. If a signal's byte
        // came first, that one is read first and its request still goes out; if the watcher has
        // already ended, this byte stays unread.
        [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &done, 1);
        watcher_.join();
        ::close(g_signalPipe[0]);
        ::close(g_signalPipe[1]);
    }
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

private:
    // previous_ is sized from this list and matched to it by index, so a signal added here is
    // saved and restored without further changes.
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    std::thread watcher_;
    struct sigaction previous_[std::size(kSignals)]{};
};

// These words are the "status" member of the JSON output, so programs may compare them. Without a
// default case the compiler can warn when a status is added.
QString statusName(ProductionOutcome::Status status) {
    switch (status) {
    case ProductionOutcome::Status::Succeeded:
        return QStringLiteral("succeeded");
    case ProductionOutcome::Status::Failed:
        return QStringLiteral("failed");
    case ProductionOutcome::Status::Cancelled:
        return QStringLiteral("cancelled");
    case ProductionOutcome::Status::Error:
        break;
    }
    return QStringLiteral("error");
}

// Builds one element of the "plan" array. The frame counts go in as double, JSON's usual number
// type, which holds whole numbers exactly up to 2^53.
QJsonObject planToJson(const SegmentPlan& segment) {
    QJsonArray holes;
    for (const SegmentPlan::Hole& hole : segment.holes)
        holes.append(QJsonObject{{"from", hole.from}, {"to", hole.to}});
    return QJsonObject{{"number", segment.number},
                       {"exact", segment.exact},
                       {"firstFrameTime", segment.firstFrameTime},
                       {"lastFrameTime", segment.lastFrameTime},
                       {"framesCopied", double(segment.framesCopied)},
                       {"framesReencoded", double(segment.framesReencoded)},
                       {"leadIn", segment.leadIn},
                       {"note", segment.note},
                       {"holes", holes}};
}

// Prints object as QJsonDocument's indented text, with the plan as its member "plan",
// written one segment at a time: a plan of 100 000 segments held as one document, its
// text and a string of that would take hundreds of megabytes.
void printWithPlan(QJsonObject object, const QList<SegmentPlan>& plan) {
    // The object is first laid out with an empty plan, so that Qt writes all other members and the
    // array's brackets, and the elements can be put in between.
    object.insert(QStringLiteral("plan"), QJsonArray());
    const QByteArray text = QJsonDocument(object).toJson();
    // A string value holds no raw line break, so this is the member itself.
    const QByteArray opening = "\"plan\": [\n";
    // Looks for the empty array with its closing bracket four spaces in, which fits only a member
    // of the outermost object; an array nested deeper would have its bracket further in.
    const qsizetype at = text.indexOf(opening + "    ]");
    const auto write = [](QByteArrayView bytes) {
        std::fwrite(bytes.data(), 1, std::size_t(bytes.size()), stdout);
    };
    if (at < 0) { // not Qt's layout: the whole document instead
        object.insert(QStringLiteral("plan"), [&plan] {
            QJsonArray segments;
            for (const SegmentPlan& segment : plan)
                segments.append(planToJson(segment));
            return segments;
        }());
        // This way needs the whole plan in memory but prints the same data, so the output stays
        // valid JSON if Qt ever lays out an empty array differently.
        write(QJsonDocument(object).toJson());
        std::fflush(stdout);
        return;
    }
    // Splits the text just after the array's opening line: the first part ends in "[" and a line
    // break, the second begins with the indented "]".
    const qsizetype rest = at + opening.size();
    write(QByteArrayView(text).first(rest));
    for (qsizetype i = 0; i < plan.size(); ++i) {
        // An element sits two levels deep: eight spaces before each of its lines.
        QByteArray element = QJsonDocument(planToJson(plan[i])).toJson();
        element.chop(1); // its last line break: the separator follows
        // Indents every line but the first, whose eight spaces come with the separator below. A
        // member that stood four spaces in now stands twelve in.
        element.replace("\n", "\n        ");
        write(i > 0 ? ",\n        " : "        ");
        write(element);
    }
    // The last element has no line break of its own, so one is added before the closing bracket.
    // An empty plan adds nothing and prints the text as Qt made it.
    if (!plan.isEmpty())
        write("\n");
    write(QByteArrayView(text).sliced(rest));
    std::fflush(stdout);
}

// How --separate, --names and --overwrite ask for each segment as its own file.
struct SegmentFileOptions {
    bool separate = false;
    // Empty when --names was not given, which keeps that apart from a template given without any
    // characters.
    std::optional<QString> nameTemplate;
    bool overwrite = false;
};

// Takes --separate, --names TEMPLATE (or --names=TEMPLATE) and --overwrite out of the
// arguments, before a "--" only. Returns the exit code to end with on bad usage.
std::optional<int> takeSegmentFileOptions(QStringList& arguments, SegmentFileOptions& options) {
    // Collects what this pass does not take. The caller's list is replaced only at the very end,
    // so after a usage error it is unchanged.
    QStringList rest;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--")) {
            // The "--" is passed on along with all that follows, because the later passes and the
            // common parser have to stop at it too.
            rest += arguments.mid(i);
            break;
        }
        if (argument == QLatin1String("--separate")) {
            options.separate = true;
        } else if (argument == QLatin1String("--overwrite")) {
            options.overwrite = true;
        } else if (argument == QLatin1String("--names")) {
            if (i + 1 == arguments.size()) {
                Print(stderr, QStringLiteral("korvane-cli produce: --names needs a template, "
                                             "such as {project}-{nn}\n"));
                return kUsageError;
            }
            // Takes the next argument whatever it looks like, and the step of i keeps it from
            // being read again as an option or a path.
            options.nameTemplate = arguments[++i];
        } else if (argument.startsWith(QLatin1String("--names="))) {
            // sizeof counts the closing zero byte as well: 9 for "--names=", less 1 gives the 8
            // characters to skip.
            options.nameTemplate = argument.mid(qsizetype(sizeof "--names=") - 1);
        } else {
            rest.append(argument);
        }
    }
    // Checked after the loop, so that --overwrite may stand before --separate on the command line.
    if (!options.separate && (options.nameTemplate || options.overwrite)) {
        Print(stderr, QStringLiteral("korvane-cli produce: --names and --overwrite go with "
                                     "--separate; a joined OUTPUT is always replaced by a "
                                     "verified file\n"));
        return kUsageError;
    }
    // Catches "--names=" with nothing after it while it can still be told from no --names at all.
    if (options.nameTemplate && options.nameTemplate->isEmpty()) {
        Print(stderr, QStringLiteral("korvane-cli produce: --names needs a template, such as "
                                     "{project}-{nn}\n"));
        return kUsageError;
    }
    arguments = rest;
    return std::nullopt;
}

// Takes --engine NAME (or --engine=NAME) and --plan out of the arguments,
// before a "--" only, and leaves the rest to the common parser. Returns the
// exit code to end with on bad usage.
std::optional<int> takeProduceOptions(QStringList& arguments, ProductionEngine& engine, bool& plan,
                                      bool& chapters) {
    QStringList rest;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--")) {
            rest += arguments.mid(i);
            break;
        }
        if (argument == QLatin1String("--plan")) {
            plan = true;
            continue;
        }
        if (argument == QLatin1String("--chapters")) {
            chapters = true;
            continue;
        }
        // Stays unset for arguments that are not about the engine; those are passed on in their
        // order.
        std::optional<QString> name;
        if (argument == QLatin1String("--engine")) {
            if (i + 1 == arguments.size()) {
                Print(stderr, QStringLiteral("korvane-cli produce: --engine needs a name: "
                                             "mencoder or builtin\n"));
                return kUsageError;
            }
            name = arguments[++i];
        } else if (argument.startsWith(QLatin1String("--engine="))) {
            name = argument.mid(qsizetype(sizeof "--engine=") - 1);
        }
        if (!name) {
            rest.append(argument);
            continue;
        }
        const std::optional<ProductionEngine> chosen = EngineFromKey(*name);
        if (!chosen) {
            Print(stderr, QStringLiteral("korvane-cli produce: unknown engine \"%1\"; choose "
                                         "mencoder or builtin\n")
                              .arg(*name));
            return kUsageError;
        }
        // When --engine is given more than once the last one counts, though each name has to be a
        // known one.
        engine = *chosen;
    }
    arguments = rest;
    return std::nullopt;
}

// Whether the arguments name an engine (before a "--").
bool namesEngine(const QStringList& arguments) {
    // The engine variable starts out as MEncoder, so after parsing, a named mencoder looks just
    // like the default. This has to look at the arguments before takeProduceOptions removes the
    // option.
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--"))
            return false;
        if (argument == QLatin1String("--engine") ||
            argument.startsWith(QLatin1String("--engine=")))
            return true;
    }
    return false;
}

// Takes --seams [S] (or --seams=S) out of the arguments, before a "--" only. A number may
// follow --seams; anything else after it is left to the other options. Returns the exit
// code to end with on bad usage.
std::optional<int> takeSeamsOption(QStringList& arguments, std::optional<double>& seams) {
    QStringList rest;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--")) {
            rest += arguments.mid(i);
            break;
        }
        std::optional<QString> value;
        if (argument == QLatin1String("--seams")) {
            bool number = false;
            // Tries the next argument as a number without taking it yet. "--seams 3 film.kvp"
            // takes the 3, while "--seams film.kvp" leaves the path and uses the default; a
            // project named just "3" would be read as the seconds.
            if (i + 1 < arguments.size())
                arguments[i + 1].toDouble(&number);
            // The default is turned into text so that all three forms of the option go through the
            // one range check below.
            value = number ? arguments[++i] : QString::number(kDefaultSeamSeconds);
        } else if (argument.startsWith(QLatin1String("--seams="))) {
            value = argument.mid(qsizetype(sizeof "--seams=") - 1);
        } else {
            rest.append(argument);
            continue;
        }
        bool number = false;
        const double seconds = value->toDouble(&number);
        if (!number || !(seconds > 0) || seconds > 3600) {
            Print(stderr, QStringLiteral("korvane-cli produce: --seams needs a number of seconds "
                                         "above 0 and at most 3600, not \"%1\"\n")
                              .arg(*value));
            return kUsageError;
        }
        seams = seconds;
    }
    arguments = rest;
    return std::nullopt;
}

// Gives the members common to every production; finish() adds "engine", "outputs" and "seams", and
// printWithPlan the plan. The error comes as its own argument because it may stem from a check
// made before any production ran.
QJsonObject toJson(const ProductionOutcome& outcome, const QStringList& lines,
                   const QString& error) {
    QJsonArray segments;
    for (const SegmentCheck& check : outcome.segments)
        segments.append(QJsonObject{{"number", check.number},
                                    {"source", check.source},
                                    {"ok", check.ok},
                                    {"problem", check.problem},
                                    {"duration", check.duration},
                                    {"videoFrames", double(check.videoFrames)},
                                    {"emptyVideoFrames", double(check.emptyVideoFrames)},
                                    {"hasAudio", check.hasAudio}});
    return QJsonObject{{"ok", outcome.status == ProductionOutcome::Status::Succeeded},
                       {"status", statusName(outcome.status)},
                       {"output", outcome.output},
                       {"outputDuration", outcome.outputDuration},
                       {"lines", QJsonArray::fromStringList(lines)},
                       {"segments", segments},
                       {"error", error}};
}

} // namespace

// Usage errors come first and return 2 with plain text on standard error, even with --json.
// Nothing is opened until the options are known to fit together.
int RunProduceCommand(const QStringList& arguments) {
    ProductionEngine engine = ProductionEngine::MEncoder;
    bool planOnly = false;
    bool chapters = false;
    std::optional<double> seams; // seconds either side, for the seam reel
    QStringList remaining = arguments;
    SegmentFileOptions segmentFiles;
    // Goes first so that a template which looks like another option, as in "--names --plan", is
    // taken as the template and not acted on by a later pass.
    if (const auto exit = takeSegmentFileOptions(remaining, segmentFiles))
        return *exit;
    if (const auto exit = takeSeamsOption(remaining, seams))
        return *exit;
    // Has to be asked between the two passes: afterwards the --engine option is gone from the
    // list.
    const bool engineNamed = namesEngine(remaining);
    if (const auto exit = takeProduceOptions(remaining, engine, planOnly, chapters))
        return *exit;
    if (chapters && segmentFiles.separate) {
        Print(stderr, QStringLiteral("korvane-cli produce: --chapters is for a joined output, "
                                     "not with --separate\n"));
        return kUsageError;
    }
    if (seams && (segmentFiles.separate || chapters)) {
        Print(stderr, QStringLiteral("korvane-cli produce: --seams writes the seam reel; it "
                                     "cannot be combined with --separate or --chapters\n"));
        return kUsageError;
    }
    if (seams && planOnly) {
        Print(stderr, QStringLiteral("korvane-cli produce: --seams writes the seam reel; it "
                                     "cannot be combined with --plan\n"));
        return kUsageError;
    }
    // A bare --seams passes although the engine still stands at MEncoder here; only an engine
    // asked for by name is refused, since it would otherwise be overruled silently just below.
    if (seams && engineNamed && engine != ProductionEngine::Builtin) {
        Print(stderr, QStringLiteral("korvane-cli produce: the seam reel is cut by the built-in "
                                     "engine only, as MEncoder cannot cut at the marks; leave "
                                     "out --engine mencoder\n"));
        return kUsageError;
    }
    if (seams)
        engine = ProductionEngine::Builtin;
    CommandArguments parsed;
    // Exactly two values are accepted: the project, then the output file or, with --separate, the
    // folder.
    if (const auto exit = ParseCommandArguments(remaining, "produce", kProduceHelp, 2, 2, parsed))
        return *exit;
    const bool json = parsed.json;
    const QStringList& paths = parsed.values;

    // An exit before production leaves the status at its default, and finish() reads the exit code
    // from it.
    ProductionOutcome outcome;
    QList<double> seamTimes; // for --seams: each seam's time in the reel
    ConsoleObserver observer(json);
    QString error;
    ProjectSummary project;
    std::optional<ProductionPlan> plan; // made, for --plan
    // Captures by reference and so reports what the variables hold when it is called; error,
    // outcome or plan must be set beforehand. It lets --json give its object also when the project
    // cannot be opened.
    const auto finish = [&]() {
        if (planOnly) {
            // plan is still unset when an earlier check ended the command, for instance over a
            // missing file, and that counts as a failure too.
            const bool ok = plan && plan->problem.isEmpty();
            if (json)
                printWithPlan(QJsonObject{{"ok", ok},
                                          {"engine", EngineKey(engine)},
                                          {"error", ok ? QString() : error}},
                              ok ? plan->segments : QList<SegmentPlan>());
            else if (!ok)
                Print(stderr, error + u'\n');
            return ok ? 0 : 1;
        }
        // With --separate the files written before a failure are listed as well, while a joined
        // output is listed only when it succeeded.
        if (json) {
            QJsonObject object = toJson(outcome, observer.lines, error);
            object.insert(QStringLiteral("engine"), EngineKey(engine));
            // Every file written: the joined one, or each segment's.
            const QStringList outputs = segmentFiles.separate ? outcome.written
                                        : outcome.status == ProductionOutcome::Status::Succeeded
                                            ? QStringList{outcome.output}
                                            : QStringList();
            object.insert(QStringLiteral("outputs"), QJsonArray::fromStringList(outputs));
            // Present only for a seam reel, so a reader can tell from the member whether one was
            // asked for; after a failure the list may be empty.
            if (seams) {
                QJsonArray times;
                for (const double time : std::as_const(seamTimes))
                    times.append(time);
                object.insert(QStringLiteral("seams"), times);
            }
            printWithPlan(object, outcome.plan);
        } else if (!error.isEmpty()) {
            Print(stderr, error + u'\n');
        }
        return outcome.status == ProductionOutcome::Status::Succeeded ? 0 : 1;
    };

    // When opening fails the messages become the error and end the command; after a success they
    // are only notes, and go to standard error so as not to mix with the JSON.
    if (!project.open(paths[0])) {
        error = project.messages.join(u'\n');
        return finish();
    }
    for (const QString& message : std::as_const(project.messages))
        Print(stderr, message + u'\n');
    // Producing the rest would make a film without them and call it done.
    if (!project.missingSegmentFiles.isEmpty()) {
        // Names just the first missing file, even when several segments lack theirs.
        error = QStringLiteral("Cannot produce: the file %1 of a segment is missing.")
                    .arg(DisplayPath(project.missingSegmentFiles.first()));
        return finish();
    }
    // The code below takes the first segment to find the output type, which needs a list that is
    // not empty.
    if (project.segments().isEmpty()) {
        error = QStringLiteral("The project has no segments.");
        return finish();
    }

    ProductionRequest request;
    request.acceptedOutputPath = paths[1];
    request.projectPath = paths[0];
    request.engine = engine;
    // The order of the rows is the order of the film, and the chapter names below are gathered in
    // the same order.
    for (const SegmentRow& row : project.segments())
        request.segments.append(
            {row.path, row.start.time(), row.duration.time(), row.sourceLength});
    // With --plan the option is accepted but has no effect, as a plan writes no file that could
    // hold chapters.
    if (chapters && !planOnly) {
        // Asked for by name, so a film without them is refused rather than made.
        const QString problem =
            SegmentChaptersProblem(engine, OutputTypeFor(request.segments.first().path));
        if (!problem.isEmpty()) {
            error = QStringLiteral("korvane-cli produce: --chapters: ") + problem;
            return finish();
        }
        // Segments without a name still add their entry, so that position N in the list belongs to
        // segment N.
        QStringList names;
        for (const SegmentRow& row : project.segments())
            names.append(row.name);
        request.segmentChapters = SegmentChapterTitles(names);
    }
    // The second value was already stored as the output path above; here it serves as the folder
    // the files go into.
    if (segmentFiles.separate) {
        request.segmentFilesFolder = paths[1];
        request.segmentNameTemplate = segmentFiles.nameTemplate.value_or(QString());
        request.replaceSegmentFiles = segmentFiles.overwrite;
        // Said here with the option that allows it; production refuses them too.
        if (!segmentFiles.overwrite && !planOnly) {
            // If the names cannot be worked out, files.problem is set and this check is passed
            // over, leaving the refusal to Produce().
            const SegmentFilePaths files = SegmentFilePathsFor(request);
            if (const QStringList existing = ExistingSegmentFiles(files.paths);
                files.problem.isEmpty() && !existing.isEmpty()) {
                QStringList shown;
                for (const QString& path : existing)
                    shown.append(DisplayPath(path));
                error = QStringLiteral("Nothing was written: these files are already there "
                                       "(give --overwrite to replace them):\n") +
                        shown.join(u'\n');
                // No production has run, so its outcome is filled in by hand; with --json the
                // status then reads "failed", as for a film that failed.
                outcome.status = ProductionOutcome::Status::Failed;
                outcome.output = QFileInfo(paths[1]).absoluteFilePath();
                outcome.problem = error;
                return finish();
            }
        }
    }

    // A plan only reads the sources; nothing is run.
    if (planOnly) {
        // Both calls get the engine asked for, and this branch returns before the search for
        // mencoder, so a plan for MEncoder can be made where that program is not installed.
        plan = segmentFiles.separate ? PlanSegmentFiles(request, engine)
                                     : PlanProduction(request, engine);
        // The plan's problem becomes the error finish() reports. In text mode the lines are
        // printed here, so finish() adds nothing to a plan that worked.
        error = plan->problem;
        if (error.isEmpty() && !json)
            for (const SegmentPlan& segment : std::as_const(plan->segments))
                Print(stdout, NumberedPlanLine(segment, engine) + u'\n');
        return finish();
    }

    if (engine == ProductionEngine::MEncoder) {
        const std::optional<QString> encoder = FindEncoder(QCoreApplication::applicationDirPath());
        if (!encoder) {
            error = QStringLiteral("Cannot find mencoder in application path");
            return finish();
        }
        request.encoder = *encoder;
    }

    // The source is declared outside the block and outlives the handlers, which exist only while
    // the production runs. Before and after it, during loading and the final printing, signals
    // have their usual effect.
    std::stop_source stop;
    {
        StopOnSignal stopOnSignal(stop);
        if (seams) {
            SeamReelOutcome reel = ProduceSeamReel(request, *seams, observer, stop.get_token());
            // Only the production part becomes the outcome, so that finish() treats a reel like
            // any film; the seam times are kept beside it for the JSON.
            outcome = std::move(reel.production);
            seamTimes = reel.seams;
        } else {
            outcome = Produce(request, observer, stop.get_token());
        }
    }
    // Lets finish() print why a reel failed in text mode. With --json this is left out, and the
    // failure shows in the "ok" and "status" members.
    if (outcome.status == ProductionOutcome::Status::Failed && seams && !json)
        error = outcome.problem;
    // An Error status carries its text in errorMessage rather than in problem, and it is passed on
    // in both text and JSON mode.
    if (outcome.status == ProductionOutcome::Status::Error)
        error = outcome.errorMessage;
    return finish();
}

} // namespace korvane
