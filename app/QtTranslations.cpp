/*
 * Loads translation files from Qt's own translations folder and keeps them installed in the
 * application for the life of the object, removing them before they are freed.
 */
#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace korvane {

QtTranslations::QtTranslations(const QString& language) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // qtbase holds the widgets' and dialogs' texts.
    for (const QString& module : {QStringLiteral("qtbase")}) {
        auto translator = std::make_unique<QTranslator>();
        // With "zh_CN" the name is "qtbase_zh_CN"; a translator that fails here is freed at once.
        if (translator->load(module + u'_' + language, folder) &&
            QCoreApplication::installTranslator(translator.get()))
            translators_.push_back(std::move(translator));
    }
}

QtTranslations::~QtTranslations() {
    for (const auto& translator : translators_)
        QCoreApplication::removeTranslator(translator.get());
}

} // namespace korvane
