#pragma once

// Qt's own texts (file dialogs, message box buttons, the context menus of text boxes) in
// the interface's language, from Qt's installed translations, for as long as this lives.

#include <QString>
#include <QTranslator>

#include <memory>
#include <vector>

namespace korvane {

class QtTranslations {
public:
    // language: a Qt locale name such as "zh_CN". A translation that is not installed is
    // left out; Qt then speaks English.
    explicit QtTranslations(const QString& language = QStringLiteral("zh_CN"));
    ~QtTranslations();
    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;

    // How many of Qt's translation files were found and installed.
    int installed() const { return int(translators_.size()); }

private:
    std::vector<std::unique_ptr<QTranslator>> translators_;
};

} // namespace korvane
