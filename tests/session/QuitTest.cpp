// The real program in a real X session, quit every way a person quits it:
// keys typed through the X server (XTest), the window manager's close
// request (WM_DELETE_WINDOW, what a click on the close box sends), and the
// signals a session sends. Each run must end with status 0 and leave no
// encoder and no temporary file behind.
#include "support/SampleVideos.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSize>
#include <QThread>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

using namespace korvane::test;

namespace {

constexpr int kLimitMs = 20000;

// Polls a condition, handling nothing else, until it holds or the limit ends.
bool waitFor(const std::function<bool()>& condition, int limitMs = kLimitMs) {
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// The test's own connection to the X server the program draws on.
class XSession {
public:
    XSession() : display_(XOpenDisplay(nullptr)) {
        // A window can go between listing it and asking about it; such a failed
        // request is reported by its return value, not by ending the test program.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XSession() {
        if (display_)
            XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }

    // A mapped top-level window whose title starts with the text.
    std::optional<Window> findWindow(const QString& titleStart) {
        std::optional<Window> found;
        forEachTopLevel([&](Window window) {
            if (!found && title(window).startsWith(titleStart))
                found = window;
        });
        return found;
    }
    int mappedWindows() { return int(windows().size()); }
    std::vector<Window> windows() {
        std::vector<Window> all;
        forEachTopLevel([&](Window window) { all.push_back(window); });
        return all;
    }
    // Whether the keyboard's input goes to the window (or one inside it).
    bool hasFocus(Window window) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        while (focus && focus != PointerRoot && focus != DefaultRootWindow(display_)) {
            if (focus == window)
                return true;
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display_, focus, &root, &parent, &children, &count))
                return false;
            if (children)
                XFree(children);
            focus = parent;
        }
        return false;
    }
    // The top-level window that was not there before, once it takes the keys.
    std::optional<Window> newFocusedWindow(const std::vector<Window>& before) {
        for (Window window : windows())
            if (std::find(before.begin(), before.end(), window) == before.end() && hasFocus(window))
                return window;
        return std::nullopt;
    }
    // A window's size on screen.
    QSize size(Window window) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, window, &attributes);
        return {attributes.width, attributes.height};
    }

    // What a window manager sends when the user clicks a window's close box.
    void requestClose(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

    // A left click at a point of the window, as the mouse sends it.
    void click(Window window, int x, int y) {
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rootX, &rootY,
                              &child);
        XTestFakeMotionEvent(display_, -1, rootX, rootY, CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XFlush(display_);
    }

    // Keys as the keyboard sends them; modifiers are held around the key.
    void key(KeySym symbol, std::initializer_list<KeySym> modifiers = {}) {
        for (KeySym modifier : modifiers)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, modifier), True, CurrentTime);
        const KeyCode code = XKeysymToKeycode(display_, symbol);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        for (KeySym modifier : modifiers)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, modifier), False, CurrentTime);
        XFlush(display_);
    }
    void type(const QString& text) {
        for (QChar c : text) {
            const char ascii = c.toLatin1();
            const std::string name = ascii == '/'   ? "slash"
                                     : ascii == '.' ? "period"
                                     : ascii == '-' ? "minus"
                                     : ascii == '_' ? "underscore"
                                     : ascii == ' ' ? "space"
                                                    : std::string(1, ascii);
            const KeySym symbol = XStringToKeysym(name.c_str());
            const bool shifted = c.isUpper() || ascii == '_';
            if (shifted)
                key(symbol, {XK_Shift_L});
            else
                key(symbol);
        }
    }

private:
    void forEachTopLevel(const std::function<void(Window)>& visit) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
            return;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display_, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                visit(children[i]);
        }
        XFree(children);
    }
    QString title(Window window) {
        const Atom netName = XInternAtom(display_, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        QString result;
        if (XGetWindowProperty(display_, window, netName, 0, 1024, False, utf8, &type, &format,
                               &items, &after, &data) == Success &&
            data) {
            result = QString::fromUtf8(reinterpret_cast<const char*>(data), int(items));
            XFree(data);
        }
        return result;
    }

    Display* display_;
};

class QuitTest : public testing::Test {
public: // the cases below act on the fixture from lambdas
    void SetUp() override {
        ASSERT_TRUE(x.ok()) << "no X display";
        tmp = dir.file(QStringLiteral("tmp"));
        bin = dir.file(QStringLiteral("bin"));
        home = dir.file(QStringLiteral("home"));
        runtime = dir.file(QStringLiteral("runtime"));
        state = dir.file(QStringLiteral("state"));
        for (const QString& folder : {tmp, bin, home, runtime, state})
            QDir().mkpath(folder);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
    }
    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    }

    // Starts Korvane as a user would, with its own temporary folder and home.
    void start(const QStringList& arguments = {},
               const QProcessEnvironment& extra = QProcessEnvironment()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("KORVANE_AO"), QStringLiteral("null"));
        environment.insert(QStringLiteral("TMPDIR"), tmp);
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("XDG_STATE_HOME"), state);
        environment.insert(QStringLiteral("PATH"),
                           bin + u':' + environment.value(QStringLiteral("PATH")));
        for (const QString& name : extra.keys())
            environment.insert(name, extra.value(name));
        program.setProcessEnvironment(environment);
        program.setProgram(QStringLiteral(KORVANE_PROGRAM));
        program.setArguments(arguments);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start();
        ASSERT_TRUE(program.waitForStarted());
        ASSERT_TRUE(waitFor([&] { return x.findWindow(QStringLiteral("Korvane - ")).has_value(); }))
            << "the main window never appeared";
        ASSERT_TRUE(waitFor([&] { return x.findWindow(previewTitle).has_value(); }))
            << "the preview window never appeared";
    }
    Window mainWindow() { return *x.findWindow(QStringLiteral("Korvane - ")); }

    // Adds a video through 添加视频文件 (Ctrl+F), its path typed into the real dialog, and
    // waits for the caption to end with `caption` ("Untitled *").
    void addVideoThroughDialog(const QString& video, const QString& caption) {
        const std::vector<Window> before = x.windows();
        x.key(XK_f, {XK_Control_L});
        ASSERT_TRUE(waitFor([&] { return x.newFocusedWindow(before).has_value(); }))
            << "no Add dialog";
        x.type(video);
        x.key(XK_Return);
        ASSERT_TRUE(waitFor([&] {
            return x.findWindow(QStringLiteral("Korvane - ") + caption).has_value();
        })) << "the caption shows no unsaved change";
    }

    // The program ended by itself, with status 0, and left nothing behind.
    void expectCleanExit() {
        const bool ended = program.waitForFinished(kLimitMs);
        ASSERT_TRUE(ended) << "the program did not end";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_EQ(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList());
    }

    // File -> 退出: a click on the menu bar's File, then its accelerator.
    void quitThroughTheMenu() {
        const int before = x.mappedWindows();
        x.click(mainWindow(), 30, 8);
        ASSERT_TRUE(waitFor([&] { return x.mappedWindows() > before; })) << "no File menu";
        x.key(XK_x);
    }

    XSession x;
    // The preview's title in the interface's language.
    QString previewTitle = QStringLiteral("视频编辑");
    TempDir dir;
    QString tmp, bin, home, runtime, state;
    QProcess program;
};

TEST_F(QuitTest, EachWayOfQuittingEndsTheProgram) {
    struct Case {
        const char* how;
        std::function<void(QuitTest&)> quit;
    };
    const Case cases[] = {
        {"File, Exit", [](QuitTest& t) { t.quitThroughTheMenu(); }},
        {"the main window's close box", [](QuitTest& t) { t.x.requestClose(t.mainWindow()); }},
        {"SIGTERM", [](QuitTest& t) { ::kill(pid_t(t.program.processId()), SIGTERM); }},
        {"SIGINT", [](QuitTest& t) { ::kill(pid_t(t.program.processId()), SIGINT); }},
        {"the close box after the preview refused to close",
         [](QuitTest& t) {
             t.x.requestClose(*t.x.findWindow(QStringLiteral("视频编辑")));
             t.x.requestClose(t.mainWindow());
         }},
        {"SIGTERM while the Open dialog is up",
         [](QuitTest& t) {
             const std::vector<Window> before = t.x.windows();
             t.x.key(XK_o, {XK_Control_L});
             ASSERT_TRUE(waitFor([&] { return t.x.newFocusedWindow(before).has_value(); }));
             ::kill(pid_t(t.program.processId()), SIGTERM);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        start();
        c.quit(*this);
        expectCleanExit();
    }
}

// The language for one run from --lang, otherwise the one kept in the settings, otherwise
// Chinese; a wrong --lang ends the program before any window with a note on stderr.
TEST_F(QuitTest, TheLanguageComesFromTheCommandLineOrTheSettings) {
    const QString settings = home + QStringLiteral("/.config/Korvane/Korvane.conf");
    struct Case {
        const char* how;
        QStringList arguments;
        const char* stored; // nullptr: no settings file
        const char* previewTitle;
    };
    const Case cases[] = {
        {"nothing chosen", {}, nullptr, "视频编辑"},
        {"--lang en", {QStringLiteral("--lang"), QStringLiteral("en")}, nullptr, "Video Editing"},
        {"English kept", {}, "en", "Video Editing"},
        {"--lang zh over English kept", {QStringLiteral("--lang=zh")}, "en", "视频编辑"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        QFile::remove(settings);
        if (c.stored) {
            QDir().mkpath(QFileInfo(settings).path());
            QFile file(settings);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("[interface]\nlanguage=") + c.stored + '\n');
        }
        previewTitle = QString::fromUtf8(c.previewTitle);
        start(c.arguments);
        // File, then its accelerator: X in both languages.
        quitThroughTheMenu();
        expectCleanExit();
    }

    QProcess wrong;
    wrong.setProgram(QStringLiteral(KORVANE_PROGRAM));
    wrong.setArguments({QStringLiteral("--lang"), QStringLiteral("fr")});
    wrong.start();
    ASSERT_TRUE(wrong.waitForFinished(kLimitMs));
    EXPECT_EQ(wrong.exitCode(), 2);
    EXPECT_TRUE(wrong.readAllStandardError().contains("--lang takes zh or en"));
}

TEST_F(QuitTest, QuittingDuringAProductionStopsTheEncoderAndRemovesItsFiles) {
    const QString source = dir.file(QStringLiteral("source.avi"));
    ASSERT_TRUE(MakeSampleVideo(source, 3));
    const QString project =
        dir.write(QStringLiteral("p.kvp"),
                  "[Segments]\r\n\"" + source.toUtf8() + "\">00:00:00.000>00:00:02.000>3>0\r\n");
    // An encoder that cuts nothing and waits to be stopped, found on PATH.
    ASSERT_TRUE(QFile::copy(QStringLiteral(KORVANE_FAKE_ENCODER), bin + "/mencoder"));
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("KORVANE_FAKE_MODE"), QStringLiteral("cut-sleep"));
    const QString pidFile = bin + "/cut-sleep.pid";
    const QString out = dir.file(QStringLiteral("out"));
    QDir().mkpath(out);

    for (const char* how : {"menu", "close box", "SIGTERM"}) {
        SCOPED_TRACE(how);
        QFile::remove(pidFile);
        start({project}, extra);
        // 制作视频 (Ctrl+P), then the output's name typed into the real dialog.
        const std::vector<Window> before = x.windows();
        x.key(XK_p, {XK_Control_L});
        ASSERT_TRUE(waitFor([&] { return x.newFocusedWindow(before).has_value(); }))
            << "no output dialog";
        x.type(out + "/joined");
        x.key(XK_Return);
        ASSERT_TRUE(waitFor([&] { return QFileInfo(pidFile).size() > 0; }))
            << "the encoder never started";
        QFile pidText(pidFile);
        ASSERT_TRUE(pidText.open(QIODevice::ReadOnly));
        const pid_t encoder = pid_t(pidText.readAll().trimmed().toInt());
        ASSERT_GT(encoder, 0);

        if (std::string(how) == "menu")
            quitThroughTheMenu();
        else if (std::string(how) == "close box")
            x.requestClose(mainWindow());
        else
            ::kill(pid_t(program.processId()), SIGTERM);
        expectCleanExit();
        EXPECT_NE(::kill(encoder, 0), 0) << "the encoder still runs";
        EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList());
    }
}

// The seam reel the preview plays lives in the temporary folder only while the program runs:
// quit through the menu or by a signal, it is gone.
TEST_F(QuitTest, QuittingRemovesTheSeamReelThePreviewPlays) {
    const QString source = dir.file(QStringLiteral("source.avi"));
    ASSERT_TRUE(MakeSampleVideo(source, 4));
    const QString project =
        dir.write(QStringLiteral("p.kvp"),
                  "[Segments]\r\n\"" + source.toUtf8() + "\">00:00:00.400>00:00:01.200>4>0\r\n\"" +
                      source.toUtf8() + "\">00:00:02.400>00:00:01.200>4>0\r\n");
    // 检查接缝 needs the built-in engine, chosen in an earlier run.
    const QString settings = home + QStringLiteral("/.config/Korvane/Korvane.conf");
    QDir().mkpath(QFileInfo(settings).path());
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[production]\nengine=builtin\n");
    file.close();

    for (const char* how : {"menu", "SIGTERM"}) {
        SCOPED_TRACE(how);
        start({project});
        x.key(XK_k, {XK_Control_L});
        // The preview says in its title that it plays the reel, which it holds then.
        ASSERT_TRUE(waitFor([&] {
            return x.findWindow(previewTitle + QStringLiteral(" - 检查接缝")).has_value();
        })) << "the preview never showed a seam reel; the temporary folder holds: "
            << QDir(tmp).entryList(QDir::Files | QDir::Hidden).join(u' ').toStdString();
        ASSERT_EQ(QDir(tmp).entryList(QDir::Files | QDir::Hidden).size(), 1);
        if (std::string(how) == "menu")
            quitThroughTheMenu();
        else
            ::kill(pid_t(program.processId()), SIGTERM);
        expectCleanExit();
    }
}

TEST_F(QuitTest, QuittingWhileAddingFilesStopsTheRunAndEndsTheProgram) {
    // Enough files that probing them outlasts the quit.
    const QString videos = dir.file(QStringLiteral("videos"));
    QDir().mkpath(videos);
    const QString first = videos + "/v000.avi";
    ASSERT_TRUE(MakeSampleVideo(first, 1));
    for (int i = 1; i < 400; ++i)
        ASSERT_TRUE(QFile::link(
            first, QStringLiteral("%1/v%2.avi").arg(videos).arg(i, 3, 10, QLatin1Char('0'))));

    for (const char* how : {"close box", "SIGTERM"}) {
        SCOPED_TRACE(how);
        start();
        // 添加视频文件 (Ctrl+F); in the real dialog: go to the folder, click
        // into its file list, select every file and accept. The list fills in
        // the background, so select and accept again until adding has begun.
        const std::vector<Window> before = x.windows();
        x.key(XK_f, {XK_Control_L});
        std::optional<Window> dialog;
        ASSERT_TRUE(waitFor([&] { return (dialog = x.newFocusedWindow(before)).has_value(); }))
            << "no Add dialog";
        x.type(videos);
        x.key(XK_Return);
        const QSize dialogSize = x.size(*dialog);
        const auto adding = [&] { return x.findWindow(QStringLiteral("添加文件")).has_value(); };
        QDeadlineTimer deadline(kLimitMs);
        while (!adding() && !deadline.hasExpired()) {
            x.click(*dialog, dialogSize.width() * 35 / 100, dialogSize.height() * 20 / 100);
            x.key(XK_a, {XK_Control_L});
            x.key(XK_Return);
            waitFor(adding, 1000);
        }
        ASSERT_TRUE(adding()) << "adding never started";
        if (std::string(how) == "close box") {
            // Once a file is in, the close box stops the run and asks about the
            // unsaved project; No ends the program.
            ASSERT_TRUE(waitFor([&] {
                return x.findWindow(QStringLiteral("Korvane - Untitled *")).has_value();
            })) << "no file added";
            const std::vector<Window> shown = x.windows();
            x.requestClose(mainWindow());
            std::optional<Window> box;
            ASSERT_TRUE(waitFor([&] { return (box = x.newFocusedWindow(shown)).has_value(); }))
                << "no question before quitting";
            EXPECT_FALSE(adding()) << "the run goes on behind the question";
            EXPECT_EQ(program.state(), QProcess::Running);
            x.key(XK_n);
        } else {
            ::kill(pid_t(program.processId()), SIGTERM);
        }
        expectCleanExit();
    }
}

TEST_F(QuitTest, QuittingWithUnsavedChangesAsksFirst) {
    const QString video = dir.file(QStringLiteral("clip.avi"));
    ASSERT_TRUE(MakeSampleVideo(video, 1));
    const auto addVideo = [&] { addVideoThroughDialog(video, QStringLiteral("Untitled *")); };
    // A close request; returns the question box once it has the keys.
    const auto closeAndFindQuestion = [&]() -> std::optional<Window> {
        const std::vector<Window> before = x.windows();
        x.requestClose(mainWindow());
        std::optional<Window> box;
        waitFor([&] { return (box = x.newFocusedWindow(before)).has_value(); });
        return box;
    };

    // Cancel stays, No quits.
    start();
    addVideo();
    std::optional<Window> box = closeAndFindQuestion();
    ASSERT_TRUE(box) << "no question before quitting";
    x.key(XK_Escape);
    ASSERT_TRUE(waitFor([&] {
        const std::vector<Window> shown = x.windows();
        return std::find(shown.begin(), shown.end(), *box) == shown.end();
    })) << "the question stayed";
    EXPECT_EQ(program.state(), QProcess::Running);
    box = closeAndFindQuestion();
    ASSERT_TRUE(box) << "no question the second time";
    x.key(XK_n);
    expectCleanExit();

    // Yes saves through the Save As dialog, then quits.
    start();
    addVideo();
    box = closeAndFindQuestion();
    ASSERT_TRUE(box);
    const std::vector<Window> before = x.windows();
    x.key(XK_y);
    ASSERT_TRUE(waitFor([&] {
        const std::optional<Window> dialog = x.newFocusedWindow(before);
        return dialog && *dialog != *box;
    })) << "no Save As dialog";
    const QString saved = dir.file(QStringLiteral("saved.kvp"));
    x.type(saved);
    x.key(XK_Return);
    expectCleanExit();
    EXPECT_TRUE(readAll(saved).contains(video.toUtf8()));
}

// The session ends (SIGTERM, SIGHUP) while the project has unsaved changes: the next start
// offers them back, Yes restores them as unsaved work with the project's own path,
// No deletes the copy.
TEST_F(QuitTest, UnsavedChangesSurviveSigtermAndAreOfferedAtTheNextStart) {
    const QString video = dir.file(QStringLiteral("clip.avi"));
    ASSERT_TRUE(MakeSampleVideo(video, 1));
    const QString project = dir.write(QStringLiteral("p.kvp"), "[Playlist]\r\n[Segments]\r\n");
    const QString copies = state + QStringLiteral("/korvane");
    const auto copyNames = [&] {
        return QDir(copies).entryList({QStringLiteral("*.kvp")}, QDir::Files | QDir::Hidden);
    };
    const auto addVideo = [&] { addVideoThroughDialog(video, QStringLiteral("p.kvp *")); };
    // Starts the program and returns the question it asks at start, once it has the keys.
    const auto startAndFindQuestion = [&]() -> std::optional<Window> {
        const std::vector<Window> before = x.windows();
        start();
        const Window main = mainWindow();
        const Window preview = *x.findWindow(previewTitle);
        std::optional<Window> box;
        waitFor([&] {
            for (Window window : x.windows())
                if (window != main && window != preview &&
                    std::find(before.begin(), before.end(), window) == before.end() &&
                    x.hasFocus(window))
                    box = window;
            return box.has_value();
        });
        return box;
    };

    struct Case {
        int signal;
        bool restore;
    };
    for (const Case& c : {Case{SIGTERM, true}, Case{SIGHUP, false}, Case{SIGKILL, true}}) {
        const bool restore = c.restore;
        SCOPED_TRACE(c.signal == SIGKILL ? "SIGKILL, restored"
                     : restore           ? "SIGTERM, restored"
                                         : "SIGHUP, deleted");
        start({project});
        addVideo();
        if (c.signal == SIGKILL) {
            // A crash loses only what came after the last copy, which follows a change
            // within seconds.
            ASSERT_TRUE(waitFor([&] { return !copyNames().isEmpty(); })) << "no copy in time";
            ::kill(pid_t(program.processId()), SIGKILL);
            ASSERT_TRUE(program.waitForFinished(kLimitMs));
        } else {
            ::kill(pid_t(program.processId()), c.signal);
            expectCleanExit();
        }
        ASSERT_EQ(copyNames().size(), 1) << "no recovery copy";
        EXPECT_TRUE(readAll(copies + u'/' + copyNames()[0]).contains(video.toUtf8()));
        EXPECT_FALSE(readAll(project).contains(video.toUtf8()));

        ASSERT_TRUE(startAndFindQuestion()) << "no question about the copy";
        if (restore) {
            x.key(XK_y);
            // An unsaved project that keeps its path: Ctrl+S saves there.
            ASSERT_TRUE(waitFor([&] {
                return x.findWindow(QStringLiteral("Korvane - p.kvp *")).has_value();
            })) << "not restored as the unsaved p.kvp";
            x.key(XK_s, {XK_Control_L});
            ASSERT_TRUE(waitFor([&] { return readAll(project).contains(video.toUtf8()); }))
                << "the restored row was not saved to the project";
            ASSERT_TRUE(waitFor([&] {
                return !x.findWindow(QStringLiteral("Korvane - p.kvp *")).has_value();
            })) << "still shown as unsaved";
        } else {
            x.key(XK_n);
            ASSERT_TRUE(waitFor([&] { return copyNames().isEmpty(); })) << "the copy stayed";
            EXPECT_TRUE(x.findWindow(QStringLiteral("Korvane - Untitled")).has_value());
        }
        // Nothing unsaved: quitting asks nothing and leaves no copy.
        quitThroughTheMenu();
        expectCleanExit();
        EXPECT_EQ(copyNames(), QStringList());
        dir.write(QStringLiteral("p.kvp"), "[Playlist]\r\n[Segments]\r\n");
    }
}

} // namespace
