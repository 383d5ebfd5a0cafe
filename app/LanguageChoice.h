#pragma once

// The interface's language: Chinese (the texts as written in the code and forms, with
// Qt's own dialogs in Chinese too) or English (the program's English translation, Qt's
// dialogs in their own English). Chosen in the Help menu and kept between runs, or for
// one run with --lang.

#include <QObject>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QTranslator;

namespace korvane {

class QtTranslations;

enum class Language { Chinese, English };

// "zh" and "en": the settings' and the command line's names.
QString LanguageKey(Language language);
std::optional<Language> LanguageFromKey(QStringView key);

// The program's .qm files: share/korvane/translations beside the folder the program
// runs from, in the build tree as when installed.
QString DefaultTranslationsFolder();

// The choice kept in the settings, if any.
std::optional<Language> StoredLanguage();
// Keeps the choice; false when the settings cannot be written.
bool StoreLanguage(Language language);

// Installs the translations of the chosen language for as long as it lives. Installing
// or removing a translation makes Qt send every window a LanguageChange event, on
// which it retranslates itself.
class InterfaceLanguage : public QObject {
    Q_OBJECT
public:
    explicit InterfaceLanguage(QString translationsFolder, QObject* parent = nullptr);
    ~InterfaceLanguage() override;

    // Switches the interface. False, with the interface left as it was, when the
    // program's translation for the language cannot be loaded.
    bool apply(Language language);
    Language current() const { return current_; }
    // The file apply() looks for, for messages.
    QString translationFile(Language language) const;

signals:
    void changed(Language language);

private:
    QString folder_;
    Language current_ = Language::Chinese;
    std::unique_ptr<QTranslator> own_;
    std::unique_ptr<QtTranslations> qt_;
};

// Adds the 语言 / Language submenu with 中文 and English to a menu. Its texts read the
// same in both languages, so that a user can always find the way back. A choice is
// applied at once and stored; showError tells of a choice that cannot be applied or kept.
QMenu* AddLanguageMenu(QMenu* menu, InterfaceLanguage& language,
                       std::function<void(const QString&)> showError);

} // namespace korvane
