/*
 * Switches the interface between two languages by installing and removing translators, and keeps
 * the choice in QSettings under a short key. InterfaceLanguage holds the state; the menu calls
 * apply() first and stores the choice only when that succeeds. The changed() signal then moves the
 * menu's tick, so a switch made elsewhere through the same object shows there too.
 */
#include "app/LanguageChoice.h"

#include "app/QtTranslations.h"
#include "base/DisplayPath.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QTranslator>

namespace korvane {

namespace {

const QString kLanguageSetting = QStringLiteral("interface/language");

} // namespace

QString LanguageKey(Language language) {
    return language == Language::English ? QStringLiteral("en") : QStringLiteral("zh");
}

// Matches exactly, case included. Anything else gives no value, also the empty text that
// StoredLanguage() reads when nothing was saved.
std::optional<Language> LanguageFromKey(QStringView key) {
    if (key == u"zh")
        return Language::Chinese;
    if (key == u"en")
        return Language::English;
    return std::nullopt;
}

QString DefaultTranslationsFolder() {
    // cleanPath() folds the "..": a program in /opt/app/bin gets
    // /opt/app/share/korvane/translations.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/korvane/translations"));
}

std::optional<Language> StoredLanguage() {
    return LanguageFromKey(QSettings().value(kLanguageSetting).toString());
}

bool StoreLanguage(Language language) {
    QSettings settings;
    settings.setValue(kLanguageSetting, LanguageKey(language));
    // Writes now, so that status() can report a failure to this caller.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// Qt's Chinese texts are set up at once to match current_, which starts as Chinese; apply() with
// Chinese on a new object therefore has nothing to do.
InterfaceLanguage::InterfaceLanguage(QString translationsFolder, QObject* parent)
    : QObject(parent), folder_(std::move(translationsFolder)),
      qt_(std::make_unique<QtTranslations>(QStringLiteral("zh_CN"))) {}

InterfaceLanguage::~InterfaceLanguage() {
    if (own_)
        QCoreApplication::removeTranslator(own_.get());
}

QString InterfaceLanguage::translationFile(Language language) const {
    return folder_ + QStringLiteral("/korvane_") + LanguageKey(language) + QStringLiteral(".qm");
}

bool InterfaceLanguage::apply(Language language) {
    if (language == current_)
        return true;
    if (language == Language::English) {
        // Held locally until it is loaded and installed: a failure returns before any member
        // changes, and the language stays as it was.
        auto translator = std::make_unique<QTranslator>();
        if (!translator->load(translationFile(language)) ||
            !QCoreApplication::installTranslator(translator.get()))
            return false;
        own_ = std::move(translator);
        // Qt's own texts are English without a translation.
        qt_.reset();
    } else {
        // The texts in the code and forms are the Chinese ones.
        qt_ = std::make_unique<QtTranslations>(QStringLiteral("zh_CN"));
        // With two languages, this branch is reached only from English, so own_ holds the
        // installed translator.
        QCoreApplication::removeTranslator(own_.get());
        own_.reset();
    }
    // Set before the signal, so that slots asking current() get the new language.
    current_ = language;
    emit changed(language);
    return true;
}

// The handlers keep a reference to language, which must outlive the menu. They are tied to the
// action group and end with it.
QMenu* AddLanguageMenu(QMenu* menu, InterfaceLanguage& language,
                       std::function<void(const QString&)> showError) {
    QMenu* languages = menu->addMenu(QStringLiteral("语言 / Language"));
    languages->setObjectName(QStringLiteral("mnuLanguage"));
    auto* group = new QActionGroup(languages);
    const auto add = [&](Language choice, const QString& name) {
        QAction* action = languages->addAction(name);
        action->setObjectName(QStringLiteral("mnuLanguage_") + LanguageKey(choice));
        action->setCheckable(true);
        action->setChecked(language.current() == choice);
        action->setData(LanguageKey(choice));
        group->addAction(action);
    };
    add(Language::Chinese, QStringLiteral("中文"));
    add(Language::English, QStringLiteral("English"));
    const auto showCurrent = [group](Language current) {
        for (QAction* action : group->actions())
            action->setChecked(action->data().toString() == LanguageKey(current));
    };
    QObject::connect(&language, &InterfaceLanguage::changed, group, showCurrent);
    QObject::connect(group, &QActionGroup::triggered, group,
                     [&language, showError, showCurrent](QAction* action) {
                         // Safe to dereference: add() filled the data from LanguageKey(), and
                         // LanguageFromKey() knows both of its keys.
                         const Language choice = *LanguageFromKey(action->data().toString());
                         if (!language.apply(choice)) {
                             // The exclusive group has already ticked the clicked entry. If
                             // English fails to load, the tick goes back to 中文 and nothing is
                             // stored.
                             showCurrent(language.current());
                             showError(QStringLiteral("Cannot load the translation %1.")
                                           .arg(DisplayPath(language.translationFile(choice))));
                             return;
                         }
                         if (!StoreLanguage(choice))
                             showError(QStringLiteral("Cannot save the language choice in %1; "
                                                      "it holds until Korvane is closed.")
                                           .arg(DisplayPath(QSettings().fileName())));
                     });
    return languages;
}

} // namespace korvane
