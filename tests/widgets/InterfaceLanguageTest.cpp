// The interface in English and back in Chinese: chosen with the mouse in the Help menu,
// applied at once to every window (the forms' texts, the texts set in code, Qt's own
// buttons), kept in the settings; every text fits its widget in both languages.

#include "MainWindowFixture.h"
#include "app/InfoForm.h"
#include "app/LanguageChoice.h"
#include "app/SegmentPlanTips.h"
#include "app/StartArguments.h"
#include "support/SampleVideos.h"
#include "ui_InfoForm.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QToolButton>
#include <QTreeWidget>

namespace korvane::test {
namespace {

// One text the user can see, and where.
struct Shown {
    QString where;
    QString text;
};

// The language menu reads the same in both languages, so that it can always be found.
const QStringList kLanguageMenuTexts{QStringLiteral("语言 / Language"), QStringLiteral("中文"),
                                     QStringLiteral("English")};

// Besides ideographs this covers CJK punctuation and full-width forms, so a lone "：" left over in
// an English text counts too.
bool HasCjk(const QString& text) {
    static const QRegularExpression cjk(
        QStringLiteral("[\\x{3000}-\\x{303f}\\x{3400}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    return text.contains(cjk);
}

// A text of ours that mixes the two languages: Chinese with English words in it. Names
// that read the same in both (MEncoder, container and licence names, key names, file
// patterns) do not count.
bool MixesLanguages(QString text) {
    // Text without Chinese is plain English or empty, so there is nothing to mix.
    if (!HasCjk(text))
        return false;
    // Removed before the word search: "*.avi" would otherwise leave "avi", which does not match
    // "AVI" in the list because the comparison is case-sensitive.
    static const QRegularExpression pattern(QStringLiteral("\\*\\.\\w+"));
    text.remove(pattern);
    static const QStringList names{"MEncoder", "Korvane", "AVI",      "MPEG", "MP",   "MOV",
                                   "Matroska", "WebM",    "TS",       "GNU",  "GPL",  "OS",
                                   "Bitmap",   "ctrl",    "Ctrl",     "Up",   "Down", "Left",
                                   "Right",    "PageUp",  "PageDown", "ENTER"};
    // At least two letters, so the access key in "文件(&F)" does not count as a word. Digits end a
    // word, so "MP4" is looked up as "MP".
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    for (auto it = word.globalMatch(text); it.hasNext();) {
        if (!names.contains(it.next().captured()))
            return true;
    }
    return false;
}

QString Name(const QObject* object) {
    return object->metaObject()->className() + QStringLiteral(" ") + object->objectName();
}

// Adds the menu's title, then its entries, going down into submenus. A submenu therefore shows up
// twice, as an entry and as a title. Separators are left out, having no text to translate.
void AddMenu(const QMenu* menu, QList<Shown>& shown) {
    shown.append({Name(menu), menu->title()});
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        shown.append({QStringLiteral("action ") + action->objectName(), action->text()});
        if (action->menu())
            AddMenu(action->menu(), shown);
    }
}

// Every text of a window and of its controls, menus, list headers and tips.
QList<Shown> TextsOf(QWidget* window) {
    // The window's own title is added here because findChildren() returns only descendants.
    // Callers compare two such lists index by index, so the walk must give the same order and
    // count each time.
    QList<Shown> shown{{Name(window) + QStringLiteral(" title"), window->windowTitle()}};
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Only tips that are set get an entry, so a tip that appears or vanishes between two calls
        // changes the length of the list. The tip is separate from the chain below, where the
        // first matching type decides which text is taken.
        if (!w->toolTip().isEmpty())
            shown.append({Name(w) + QStringLiteral(" tip"), w->toolTip()});
        if (auto* label = qobject_cast<QLabel*>(w))
            shown.append({Name(w), label->text()});
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            shown.append({Name(w), button->text()});
        else if (auto* box = qobject_cast<QGroupBox*>(w))
            shown.append({Name(w), box->title()});
        // The program's own menus; the menu bar's unnamed overflow menu repeats them as
        // the width demands.
        else if (auto* menu = qobject_cast<QMenu*>(w);
                 menu && !menu->objectName().isEmpty() && !menu->parentWidget()->inherits("QMenu"))
            AddMenu(menu, shown);
        else if (auto* list = qobject_cast<QTreeWidget*>(w)) {
            for (int c = 0; c < list->columnCount(); ++c)
                shown.append({Name(w) + QStringLiteral(" column"), list->headerItem()->text(c)});
            // Only the tip of column 0 is read, which is where the tests look for a segment's
            // plan.
            for (int row = 0; row < list->topLevelItemCount(); ++row)
                shown.append(
                    {Name(w) + QStringLiteral(" row tip"), list->topLevelItem(row)->toolTip(0)});
        }
    }
    return shown;
}

// Texts too wide for their widgets: labels (other than word-wrapped ones), buttons, group
// box titles and list headers.
QStringList CutOff(QWidget* window) {
    // Measures each text in its widget's own font against the width left for it. An empty result
    // means that everything measured fits; otherwise each entry names the widget, the text and the
    // widths, and callers print the entries joined.
    QStringList cut;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        const QFontMetrics metrics = w->fontMetrics();
        QString text;
        int room = 0;
        // A word-wrapped label matches none of the branches, keeps an empty text and is skipped
        // further down.
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->wordWrap()) {
            text = label->text();
            room = label->contentsRect().width() - 2 * label->margin() - 2 * label->indent();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            // A button 80 pixels wide with a 16 pixel icon leaves 80 - 2 - (16 + 4) = 58 for its
            // text; without an icon it leaves 78.
            text = button->text();
            // Within the button's one-pixel frame.
            room = button->width() - 2 -
                   (button->icon().isNull() ? 0 : button->iconSize().width() + 4);
        } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
            text = box->title();
            room = box->width() - 16;
        } else if (auto* list = qobject_cast<QTreeWidget*>(w)) {
            for (int c = 0; c < list->columnCount(); ++c) {
                // Sections of width 0 show nothing and are passed over. A title 50 pixels wide
                // needs a section of at least 58.
                const int section = list->header()->sectionSize(c);
                const QString title = list->headerItem()->text(c);
                if (section > 0 && metrics.horizontalAdvance(title) + 8 > section)
                    cut.append(Name(w) + QStringLiteral(" column \"") + title +
                               QStringLiteral("\" in ") + QString::number(section));
            }
            // The columns have already been reported one by one, and a list has no single text for
            // the comparison below.
            continue;
        }
        // The mark of an access key takes no room on screen: "文件(&F)" is measured as "文件(F)". In
        // "A && B" the first "&" is followed by another and stays while the second goes, which
        // leaves the "A & B" that is drawn.
        text.remove(QRegularExpression(QStringLiteral("&(?=[^&])")));
        if (text.isEmpty())
            continue;
        // An exact fit is accepted; only a text wider than its room is reported.
        const int needed = metrics.horizontalAdvance(text);
        if (needed > room)
            cut.append(Name(w) + QStringLiteral(" \"") + text + QStringLiteral("\" needs ") +
                       QString::number(needed) + QStringLiteral(" of ") + QString::number(room));
    }
    return cut;
}

// Builds a new button box on each call, so the text is what Qt gives a Cancel button at that
// moment. It comes from Qt and not from the forms, so it shows whether Qt's own texts follow the
// language.
QString QtCancelText() {
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    return box.button(QDialogButtonBox::Cancel)->text();
}

// Fills the windows with one playlist row and one segment, so that counts and row tips have texts
// to check, and connects the main window to the language switch. The stored language is dropped
// before and after each test, so a choice made in one does not reach the next.
class InterfaceLanguageTest : public MainWindowTest {
protected:
    InterfaceLanguageTest() {
        QSettings().remove(QStringLiteral("interface/language"));
        main->setInfoDialog(&info);
        main->setLanguageChoice(&language);
        // Rows whose tips are the engine's plan: a real file, cut between keyframes.
        const QString video = dir.file(QStringLiteral("a.avi"));
        // EXPECT and not ASSERT, since a constructor cannot hold googletest's fatal assertions.
        // The AVI is made with at most 10 frames between keyframes, 0.4 s at 25 fps, so the
        // segment's start at 0.5 s lies between two of them.
        EXPECT_TRUE(MakeSampleVideo(video, 4));
        main->appendPlaylistRow({video, QStringLiteral("160 X 120"), "00:00:04.000"_tc});
        main->appendSegmentRow(
            {video, "00:00:00.500"_tc, "00:00:02.000"_tc, QStringLiteral("10"), 0});
        main->UpdateListState();
    }
    // Runs after a failed ASSERT as well, which only leaves the test body.
    ~InterfaceLanguageTest() override { QSettings().remove(QStringLiteral("interface/language")); }

    // The order is part of the contract: everything() lists texts in it, and two such lists are
    // compared by position.
    QList<QWidget*> windows() { return {main.get(), prev.get(), about.get(), &info}; }

    // Everything the user sees: the windows, the file dialogs' filters, the plan's line.
    QList<Shown> everything() {
        QList<Shown> shown;
        for (QWidget* window : windows())
            shown += TextsOf(window);
        // File dialog filters are settings and not widgets, so TextsOf() cannot find them; they
        // are added here, in fixed order after the windows.
        for (const auto* settings : {&main->dlgOpen(), &main->dlgSave(), &prev->dlgSave()})
            for (const auto& filter : settings->filters)
                shown.append({QStringLiteral("file dialog filter"), filter.description});
        return shown;
    }

    // Help, 语言 / Language, then the language, all with the mouse.
    void choose(const QString& name) {
        QMenuBar* bar = ui().mnu;
        QMenu* help = ui().mnuHelp;
        // A failed ASSERT in this helper ends only the helper and not the test calling it. That is
        // why the tests assert language.current() right after choose().
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                          bar->actionGeometry(help->menuAction()).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return help->isVisible(); }, 5000));
        // Found by its object name; without the menu the helper stops before it uses the pointer.
        QMenu* languages = main->findChild<QMenu*>(QStringLiteral("mnuLanguage"));
        ASSERT_NE(languages, nullptr);
        const QPoint entry = help->actionGeometry(languages->menuAction()).center();
        QTest::mouseMove(help, entry);
        QTest::mouseClick(help, Qt::LeftButton, Qt::NoModifier, entry);
        ASSERT_TRUE(QTest::qWaitFor([&] { return languages->isVisible(); }, 2000));
        QAction* choice = nullptr;
        // The entry is matched by its visible text. This works from either language because the
        // language names are not translated, so "中文" is found in the English menu too.
        for (QAction* action : languages->actions())
            if (action->text() == name)
                choice = action;
        ASSERT_NE(choice, nullptr) << name.toStdString();
        const QPoint at = languages->actionGeometry(choice).center();
        QTest::mouseMove(languages, at);
        QTest::mouseClick(languages, Qt::LeftButton, Qt::NoModifier, at);
        // The next step may click or press keys in a window, and a menu still open would take that
        // input.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !help->isVisible(); }, 2000));
        // The windows retranslate themselves on events Qt posts.
        QCoreApplication::processEvents();
        // Handling the first round of events can post new ones; this delivers them before a test
        // reads the texts.
        QCoreApplication::sendPostedEvents();
    }

    // Waits until every segment row's tip is its plan in the current language.
    void waitForPlans() {
        // The wait ends as soon as the first row has a tip, and the fixture has just one row. The
        // list must not be empty here, as the row is used unchecked. The wait does not look at the
        // tip's wording, so the test checks how it begins afterwards.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !ui().lvwSeg->topLevelItem(0)->toolTip(0).isEmpty(); }, 20000));
    }

    // The main window is given only the address, so the dialog stays a member of the fixture,
    // where windows() can list it with the others.
    InfoForm info;
    InterfaceLanguage language{QStringLiteral(KORVANE_TRANSLATIONS_DIR)};
};

// Takes a snapshot of the texts in Chinese, switches to English and back, and compares the end
// with the snapshot. This catches texts that are not translated as well as texts that do not
// return.
TEST_F(InterfaceLanguageTest, EnglishReachesEveryWindowAtOnceAndChineseComesBackUnchanged) {
    show();
    // The row tips checked below are the built-in engine's plan, so that engine is chosen first.
    ChooseEngine(*main, ui().mnuEngineBuiltin);
    waitForPlans();
    ASSERT_EQ(language.current(), Language::Chinese);
    // Must come after waitForPlans(): a tip still missing here but present at the end would make
    // the two lists differ in length.
    const QList<Shown> chinese = everything();
    EXPECT_EQ(ui().mnuFile->title(), QStringLiteral("文件(&F)"));
    EXPECT_EQ(prev->windowTitle(), QStringLiteral("视频编辑"));
    EXPECT_EQ(about->windowTitle(), QStringLiteral("关于"));
    // This label is English in both languages; what matters is that its count, set by code, is
    // still there after the switch.
    EXPECT_EQ(ui().lblSegCount->text(), QStringLiteral("Total Segments: 1"));
    EXPECT_TRUE(ui().lvwSeg->topLevelItem(0)->toolTip(0).startsWith(
        QStringLiteral("内置引擎：精确；重编码 ")))
        << ui().lvwSeg->topLevelItem(0)->toolTip(0).toStdString();
    // Chinese texts may contain the listed names but no other English words. The language menu's
    // own title, "语言 / Language", mixes both on purpose and is exempt.
    for (const Shown& shown : chinese)
        EXPECT_FALSE(!kLanguageMenuTexts.contains(shown.text) && MixesLanguages(shown.text))
            << shown.where.toStdString() << ": " << shown.text.toStdString();
    EXPECT_EQ(QtCancelText(), QStringLiteral("取消"));

    choose(QStringLiteral("English"));
    ASSERT_EQ(language.current(), Language::English);
    // current() tells what is applied now, StoredLanguage() what is kept in the settings; the
    // choice has to reach both.
    EXPECT_EQ(StoredLanguage(), Language::English);
    EXPECT_EQ(ui().mnuFile->title(), QStringLiteral("&File"));
    EXPECT_EQ(prev->windowTitle(), QStringLiteral("Video Editing"));
    // Texts the code sets survive the forms' retranslation.
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - Untitled"));
    EXPECT_EQ(ui().lblSegCount->text(), QStringLiteral("Total Segments: 1"));
    EXPECT_EQ(QtCancelText(), QStringLiteral("Cancel"));
    waitForPlans();
    EXPECT_TRUE(
        ui().lvwSeg->topLevelItem(0)->toolTip(0).startsWith(QStringLiteral("Built-in engine: ")))
        << ui().lvwSeg->topLevelItem(0)->toolTip(0).toStdString();
    // Stricter than the Chinese pass: here a single CJK character in a text is a failure, apart
    // from the language menu.
    for (const Shown& shown : everything()) {
        if (!kLanguageMenuTexts.contains(shown.text)) {
            EXPECT_FALSE(HasCjk(shown.text))
                << shown.where.toStdString() << ": " << shown.text.toStdString();
        }
    }
    // These windows were built with Chinese texts, so they must have made room for the English
    // ones while in use.
    for (QWidget* window : windows())
        EXPECT_EQ(CutOff(window).join(u'\n').toStdString(), "") << Name(window).toStdString();

    choose(QStringLiteral("中文"));
    ASSERT_EQ(language.current(), Language::Chinese);
    EXPECT_EQ(StoredLanguage(), Language::Chinese);
    EXPECT_EQ(QtCancelText(), QStringLiteral("取消"));
    waitForPlans();
    const QList<Shown> again = everything();
    // A fatal check, because the loop below uses one index for both lists.
    ASSERT_EQ(again.size(), chinese.size());
    // Place and text are joined into one string, so that a difference is printed with the widget
    // it belongs to.
    for (qsizetype i = 0; i < again.size(); ++i)
        EXPECT_EQ((again[i].where + QStringLiteral(": ") + again[i].text).toStdString(),
                  (chinese[i].where + QStringLiteral(": ") + chinese[i].text).toStdString());
}

// The file dialogs as they open, whose filters follow the engine and the first segment.
TEST_F(InterfaceLanguageTest, FileDialogsOpenInEnglishWithEitherEngine) {
    // The window starts in Chinese and is switched while open, so the filters must be right after
    // a change of language and again after each change of engine.
    show();
    choose(QStringLiteral("English"));
    ASSERT_EQ(language.current(), Language::English);
    for (QAction* engine : {ui().mnuEngineMEncoder, ui().mnuEngineBuiltin}) {
        ChooseEngine(*main, engine);
        // Clears the logs and leftover answers of the previous engine, so that exactly one request
        // of each kind is expected per pass. Assigning to the same object keeps it the one the
        // main window uses.
        dialogs = ScriptedDialogs();
        // Even a cancel has to be queued, because an empty queue counts as an unexpected dialog
        // and fails the test.
        dialogs.openAnswers.push_back({}); // both dialogs cancelled
        dialogs.saveAnswers.push_back(std::nullopt);
        QTest::keyClick(main.get(), Qt::Key_F, Qt::ControlModifier); // Add
        QTest::keyClick(main.get(), Qt::Key_P, Qt::ControlModifier); // Produce
        // No wait is needed after the keys, as the scripted dialogs answer at once. The checks are
        // fatal because element 0 is used below.
        ASSERT_EQ(dialogs.openRequests.size(), 1u) << engine->text().toStdString();
        ASSERT_EQ(dialogs.saveRequests.size(), 1u) << engine->text().toStdString();
        for (const auto* settings : {&dialogs.openRequests[0], &dialogs.saveRequests[0]})
            for (const auto& filter : settings->filters)
                EXPECT_FALSE(HasCjk(filter.description)) << filter.description.toStdString();
        // value(0) gives an empty filter when there is none, so that case fails the comparison
        // instead of reading past the end. "Supported Files " is 16 characters long with its last
        // space; what follows it is left open.
        EXPECT_EQ(dialogs.openRequests[0].filters.value(0).description.left(16),
                  QStringLiteral("Supported Files "));
    }
}

// The windows as the program makes them after --lang en or a stored choice: built with
// the translation in place.
TEST(InterfaceLanguage, WindowsMadeInEitherLanguageFitTheirTexts) {
    // Four passes: both languages with the font size left alone, marked by 0, and both with 12.
    for (const auto& [lang, points] :
         {std::pair{Language::Chinese, 0}, std::pair{Language::English, 0},
          std::pair{Language::Chinese, 12}, std::pair{Language::English, 12}}) {
        SCOPED_TRACE(LanguageKey(lang).toStdString() + " " + std::to_string(points));
        // Declared before the windows, so it is in place while they are built and is destroyed
        // after them at the end of the pass. It stays empty for 0.
        std::optional<ApplicationFontSize> font;
        if (points > 0)
            font.emplace(points);
        InterfaceLanguage language(QStringLiteral(KORVANE_TRANSLATIONS_DIR));
        // Applied before the first window exists, unlike in the fixture, where finished windows
        // are switched. Here the texts must be right from construction on.
        ASSERT_TRUE(language.apply(lang));
        ScriptedDialogs dialogs;
        MainForm main(dialogs);
        PrevForm prev(dialogs, new FakePlayer);
        main.setPreview(&prev);
        AboutForm about(dialogs);
        InfoForm info;
        main.setLanguageChoice(&language);
        // The windows are shown and exposed before anything is measured, because their layouts
        // settle the widget widths only then. The casts give the braced list one element type,
        // which the loop needs.
        for (QWidget* window : {static_cast<QWidget*>(&main), static_cast<QWidget*>(&prev),
                                static_cast<QWidget*>(&about), static_cast<QWidget*>(&info)}) {
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        for (QWidget* window : {static_cast<QWidget*>(&main), static_cast<QWidget*>(&prev),
                                static_cast<QWidget*>(&about), static_cast<QWidget*>(&info)}) {
            EXPECT_EQ(CutOff(window).join(u'\n').toStdString(), "") << Name(window).toStdString();
            // The fit is checked in both languages, but leftover Chinese can only be looked for in
            // the English passes.
            if (lang != Language::English)
                continue;
            for (const Shown& shown : TextsOf(window)) {
                if (!kLanguageMenuTexts.contains(shown.text)) {
                    EXPECT_FALSE(HasCjk(shown.text))
                        << shown.where.toStdString() << ": " << shown.text.toStdString();
                }
            }
        }
        // The designed sizes stay the smallest.
        EXPECT_GE(main.minimumWidth(), 447);
        EXPECT_GE(prev.minimumWidth(), 408);
        // Taken from the present width, where the other two windows use their minimum width. Lower
        // bounds and not exact sizes, since longer texts or the larger font may widen a window.
        EXPECT_GE(about.width(), 300);
    }
}

// Uses an empty folder as the place of the translations. apply() must report the failure, and
// neither the current language nor Qt's button text may change, so no half-switched interface
// remains.
TEST(InterfaceLanguage, AMissingTranslationLeavesTheInterfaceAsItWas) {
    TempDir empty;
    InterfaceLanguage language(empty.path());
    EXPECT_FALSE(language.apply(Language::English));
    EXPECT_EQ(language.current(), Language::Chinese);
    EXPECT_EQ(QtCancelText(), QStringLiteral("取消"));
}

TEST(InterfaceLanguage, CommandLine) {
    struct Case {
        std::vector<const char*> argv;
        std::optional<Language> language;
        // Position of the project file in argv. 0 means that none was given, which is unambiguous
        // because argv[0] is the program's name.
        int projectIndex;
        bool error;
    };
    // "--lang" and "en" take positions 1 and 2, so "a.kvp" is at 3; "--lang=zh" is one word and
    // may follow the project. Of two projects the first counts. After "--" the word "--lang" is a
    // file name, at 2. A missing value, an unsupported language and the unknown option
    // "--language" are errors.
    const Case cases[] = {
        {{"korvane"}, std::nullopt, 0, false},
        {{"korvane", "a.kvp"}, std::nullopt, 1, false},
        {{"korvane", "--lang", "en", "a.kvp"}, Language::English, 3, false},
        {{"korvane", "a.kvp", "--lang=zh"}, Language::Chinese, 1, false},
        {{"korvane", "a.kvp", "b.kvp"}, std::nullopt, 1, false},
        {{"korvane", "--", "--lang"}, std::nullopt, 2, false},
        {{"korvane", "--lang"}, std::nullopt, 0, true},
        {{"korvane", "--lang", "fr"}, std::nullopt, 0, true},
        {{"korvane", "--language=en"}, std::nullopt, 0, true},
    };
    for (const Case& c : cases) {
        // The vector holds no closing null pointer as a real argv does, so the parser has to go by
        // the count it is given.
        const StartArguments parsed = ParseStartArguments(int(c.argv.size()), c.argv.data());
        // The words joined as typed, so a failure names the command line it belongs to.
        const std::string call = QStringList([&] {
                                     QStringList words;
                                     for (const char* word : c.argv)
                                         words.append(QString::fromUtf8(word));
                                     return words;
                                 }())
                                     .join(u' ')
                                     .toStdString();
        EXPECT_EQ(parsed.error.isEmpty(), !c.error) << call << ": " << parsed.error.toStdString();
        // After an error only the presence of a message is checked; the language and index given
        // in those rows are not compared.
        if (c.error)
            continue;
        EXPECT_EQ(parsed.language, c.language) << call;
        EXPECT_EQ(parsed.projectIndex, c.projectIndex) << call;
    }
}

} // namespace
} // namespace korvane::test
