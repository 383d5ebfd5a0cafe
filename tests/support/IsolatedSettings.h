#pragma once

// The windows keep choices in QSettings (the engine, recent projects, folders last used). A
// test program keeps its own in a folder of its own for as long as it runs, so the user's
// settings are neither read nor written and test programs running side by side never share
// a file.

#include <QSettings>
#include <QTemporaryDir>

namespace korvane::test {

class IsolatedSettings {
public:
    IsolatedSettings() {
        if (!folder_.isValid())
            return;
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(QSettings::NativeFormat, scope, folder_.path());
    }
    bool ok() const { return folder_.isValid(); }

private:
    QTemporaryDir folder_;
};

} // namespace korvane::test
