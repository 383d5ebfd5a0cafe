// Qt's own dialogs speak the interface's language: a real (non-native) file dialog made
// while the translations are installed has Chinese buttons and labels, and English ones
// again once they are gone.

#include "app/QtTranslations.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace korvane {
namespace {

// findChildren searches the whole tree below the dialog, so buttons and labels nested in inner
// widgets, such as the dialog's button box, are collected too.
QStringList visibleTexts(const QFileDialog& dialog) {
    QStringList texts;
    for (const QPushButton* button : dialog.findChildren<QPushButton*>())
        texts.append(button->text());
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        texts.append(label->text());
    return texts;
}

QStringList textsOfANewOpenDialog() {
    QFileDialog dialog(nullptr, QStringLiteral("x"));
    // Without this option the platform may supply the dialog, which would leave no Qt buttons or
    // labels to read.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    return visibleTexts(dialog);
}

TEST(QtTranslations, FileDialogsSpeakChineseWhileInstalled) {
    {
        const QtTranslations chinese;
        ASSERT_GE(chinese.installed(), 1) << "Qt's zh_CN translations are not installed";
        const QStringList texts = textsOfANewOpenDialog();
        EXPECT_TRUE(texts.contains(QStringLiteral("取消"))) << texts.join(u'|').toStdString();
        EXPECT_FALSE(texts.contains(QStringLiteral("Cancel"))) << texts.join(u'|').toStdString();
        // The temporary button box lives until the end of the full expression, so its button still
        // exists when the text is read.
        EXPECT_EQ(QDialogButtonBox(QDialogButtonBox::Save).button(QDialogButtonBox::Save)->text(),
                  QStringLiteral("保存"));
    }
    // The scope above has ended and with it the installed translations, so a dialog made now must
    // be back in English.
    const QStringList texts = textsOfANewOpenDialog();
    EXPECT_TRUE(texts.contains(QStringLiteral("Cancel"))) << texts.join(u'|').toStdString();
}

TEST(QtTranslations, AMissingLanguageLeavesQtInEnglish) {
    // A language without translation files is no error: it installs nothing, and the count is 0.
    const QtTranslations none(QStringLiteral("xx_XX"));
    EXPECT_EQ(none.installed(), 0);
    EXPECT_TRUE(textsOfANewOpenDialog().contains(QStringLiteral("Cancel")));
}

} // namespace
} // namespace korvane
