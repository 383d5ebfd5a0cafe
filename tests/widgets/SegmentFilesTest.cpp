// File, each segment as its own file: the form filled in with the mouse and keys, the
// question before replacing, and the files decoded.
#include "MainWindowFixture.h"

#include "app/LanguageChoice.h"
#include "app/SegmentFilesForm.h"
#include "production/Production.h"
#include "project/TimeCode.h"
#include "support/NumberedVideos.h"
#include "support/TimeCodeLiteral.h"
#include "ui_SegmentFilesForm.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QSettings>
#include <QSignalSpy>

using namespace korvane;
using namespace korvane::test;

namespace {

// A numbered AVI made once for the whole program.
const NumberedVideo& numberedVideo() {
    static TempDir* folder = new TempDir; // lives until the program ends
    static const NumberedVideo video =
        MakeNumberedVideo(folder->file(QStringLiteral("numbered clip.avi")), NumberedFormat::Avi, 4,
                          {}, NumberedCoding{10});
    return video;
}

QList<int> framesFrom(int first, int count) {
    QList<int> frames;
    for (int n = first; n < first + count; ++n)
        frames.append(n);
    return frames;
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SegmentFilesTest : public MainWindowTest {
protected:
    void SetUp() override {
        ASSERT_FALSE(numberedVideo().path.isEmpty());
        previousTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        show();
        ChooseEngine(*main, ui().mnuEngineBuiltin);
        ASSERT_EQ(main->productionEngine(), ProductionEngine::Builtin);
        // Frames 7 to 31 and 60 to 79, neither starting on a keyframe (one every 10).
        const NumberedVideo& video = numberedVideo();
        main->appendSegmentRow({video.path, TimeCode(FileTime::fromSeconds(video.timeOf(7))),
                                TimeCode(FileTime::fromSeconds(25 / video.frameRate)), "4", 0});
        main->appendSegmentRow({video.path, TimeCode(FileTime::fromSeconds(video.timeOf(60))),
                                TimeCode(FileTime::fromSeconds(20 / video.frameRate)), "4", 0});
        main->UpdateListState();
        ASSERT_TRUE(QDir().mkpath(films));
    }
    void TearDown() override {
        QSettings().remove(QStringLiteral("production/engine")); // the next tests use MEncoder
        QSettings().remove(QStringLiteral("folders"));
        // Every temporary file is gone, however the production ended.
        EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        qputenv("TMPDIR", previousTmp);
    }

    // File, then the command, with the mouse; the form that comes up.
    SegmentFilesForm* openForm() {
        QMenuBar* bar = ui().mnu;
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                          bar->actionGeometry(ui().mnuFile->menuAction()).center());
        if (!QTest::qWaitFor([&] { return ui().mnuFile->isVisible(); }, 5000))
            return nullptr;
        const QPoint at = ui().mnuFile->actionGeometry(ui().mnuProduceSegments).center();
        QTest::mouseMove(ui().mnuFile, at);
        QTest::mouseClick(ui().mnuFile, Qt::LeftButton, Qt::NoModifier, at);
        SegmentFilesForm* form = main->segmentFilesForm();
        if (!form || !QTest::qWaitFor([&] { return form->isVisible(); }, 5000))
            return nullptr;
        return form;
    }
    // Chooses the folder with 浏览 (the scripted folder dialog answers).
    void chooseFolder(SegmentFilesForm& form, const QString& folder) {
        dialogs.folderAnswers.push_back(folder);
        QTest::mouseClick(form.ui()->btnFolder, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    void typeTemplate(SegmentFilesForm& form, const QString& text) {
        QLineEdit* names = form.ui()->edtNames;
        QTest::mouseDClick(names, Qt::LeftButton); // into it
        names->selectAll();
        QTest::keyClick(names, Qt::Key_Backspace);
        QTest::keyClicks(names, text);
    }
    QPushButton* okButton(SegmentFilesForm& form) {
        return form.ui()->buttons->button(QDialogButtonBox::Ok);
    }
    // OK with the mouse; true when a production started and ended.
    bool clickOkAndWait(SegmentFilesForm& form) {
        QSignalSpy ended(main.get(), &MainForm::productionEnded);
        QTest::mouseClick(okButton(form), Qt::LeftButton);
        QCoreApplication::processEvents();
        return main->isProducing() && ended.wait(60000);
    }

    TempDir tmp;
    QByteArray previousTmp;
    const QString films = dir.file(QStringLiteral("films"));
};

// The default names for a project not saved yet, each file exactly its segment's frames;
// Esc before gives up without a word.
TEST_F(SegmentFilesTest, EachSegmentBecomesAFileOfItsOwnFramesNamedAfterTheProject) {
    SegmentFilesForm* form = openForm();
    ASSERT_NE(form, nullptr);
    QTest::keyClick(form, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 5000));
    EXPECT_FALSE(main->isProducing());

    form = openForm();
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(okButton(*form)->isEnabled()); // no folder yet
    chooseFolder(*form, films);
    EXPECT_EQ(form->ui()->edtFolder->text(), films);
    EXPECT_EQ(form->ui()->lblExample->text(),
              QStringLiteral("文件名：Untitled-01.avi、Untitled-02.avi"));
    ASSERT_TRUE(clickOkAndWait(*form));

    ASSERT_TRUE(dialogs.errors().isEmpty()) << dialogs.errors().join(u'\n').toStdString();
    EXPECT_TRUE(dialogs.texts(ScriptedDialogs::Kind::Offer).isEmpty());
    EXPECT_EQ(QDir(films).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"Untitled-01.avi", "Untitled-02.avi"}));
    EXPECT_EQ(DecodedNumbers(films + QStringLiteral("/Untitled-01.avi")), framesFrom(7, 25));
    EXPECT_EQ(DecodedNumbers(films + QStringLiteral("/Untitled-02.avi")), framesFrom(60, 20));
    const QStringList lines = ui().memInfo->toPlainText().split(u'\n');
    EXPECT_EQ(lines.last(), kSuccessLine);
    EXPECT_EQ(lines.filter(kSuccessLine).size(), 1) << lines.join(u'\n').toStdString();
    // The buttons under the pane open the folder and play the first file.
    QTest::mouseClick(main->playOutputButton(), Qt::LeftButton);
    ASSERT_EQ(dialogs.openedAddresses.size(), 1);
    EXPECT_EQ(QUrl(dialogs.openedAddresses[0]).toLocalFile(),
              films + QStringLiteral("/Untitled-01.avi"));
}

// A saved project's name, and a template typed with a character no file name may hold:
// with one of the names taken, one question names it; No writes nothing, Yes replaces it.
TEST_F(SegmentFilesTest, AnExistingFileIsReplacedOnlyAfterOneQuestion) {
    main->SaveAsFile(dir.file(QStringLiteral("trip.kvp")));
    const QString taken = dir.write(QStringLiteral("films/trip_part 02.avi"), "precious");

    SegmentFilesForm* form = openForm();
    ASSERT_NE(form, nullptr);
    chooseFolder(*form, films);
    typeTemplate(*form, QStringLiteral("{project}/part {nn}"));
    EXPECT_EQ(form->nameTemplate(), QStringLiteral("{project}/part {nn}"));
    EXPECT_EQ(form->ui()->lblExample->text(),
              QStringLiteral("文件名：trip_part 01.avi、trip_part 02.avi"));
    dialogs.offerAnswers.push_back(false);
    QTest::mouseClick(okButton(*form), Qt::LeftButton);
    QCoreApplication::processEvents();

    ASSERT_EQ(dialogs.texts(ScriptedDialogs::Kind::Offer).size(), 1);
    const QString question = dialogs.texts(ScriptedDialogs::Kind::Offer).first();
    EXPECT_TRUE(question.contains(QStringLiteral("trip_part 02.avi"))) << question.toStdString();
    EXPECT_FALSE(question.contains(QStringLiteral("trip_part 01.avi"))) << question.toStdString();
    EXPECT_FALSE(main->isProducing());
    EXPECT_EQ(QDir(films).entryList(QDir::Files | QDir::Hidden), QStringList{"trip_part 02.avi"});
    EXPECT_EQ(contentOf(taken), QByteArray("precious"));

    // Again, the form keeping what was typed: Yes.
    form = openForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->nameTemplate(), QStringLiteral("{project}/part {nn}"));
    dialogs.offerAnswers.push_back(true);
    ASSERT_TRUE(clickOkAndWait(*form));
    ASSERT_TRUE(dialogs.errors().isEmpty()) << dialogs.errors().join(u'\n').toStdString();
    EXPECT_EQ(dialogs.texts(ScriptedDialogs::Kind::Offer).size(), 2);
    EXPECT_EQ(QDir(films).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"trip_part 01.avi", "trip_part 02.avi"}));
    EXPECT_EQ(DecodedNumbers(films + QStringLiteral("/trip_part 01.avi")), framesFrom(7, 25));
    EXPECT_EQ(DecodedNumbers(taken), framesFrom(60, 20));
}

// Open while the interface turns English, the form follows, names shown and all; and
// back.
TEST_F(SegmentFilesTest, TheFormFollowsTheInterfaceLanguage) {
    SegmentFilesForm* form = openForm();
    ASSERT_NE(form, nullptr);
    chooseFolder(*form, films);
    InterfaceLanguage language{QStringLiteral(KORVANE_TRANSLATIONS_DIR)};
    ASSERT_TRUE(language.apply(Language::English));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Each Segment as a File of Its Own"));
    EXPECT_EQ(form->ui()->lblExample->text(),
              QStringLiteral("File names: Untitled-01.avi, Untitled-02.avi"));
    EXPECT_EQ(ui().mnuProduceSegments->text(),
              QStringLiteral("Each Se&gment as a File of Its Own..."));
    typeTemplate(*form, QStringLiteral("{project}"));
    EXPECT_EQ(form->ui()->lblExample->text(),
              QStringLiteral("The file name template \"{project}\" gives segments 1 and 2 the "
                             "same file name, Untitled.avi; add {nn} to the template."));
    EXPECT_FALSE(okButton(*form)->isEnabled());
    ASSERT_TRUE(language.apply(Language::Chinese));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("每个片段制作成单独的文件"));
    QTest::keyClick(form, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 5000));
    EXPECT_FALSE(main->isProducing());
}

} // namespace
