/*
 * Checks where the encoder is looked for by building real folders for each case: the program's own
 * and two on PATH, each holding a chosen kind of entry named mencoder. FindEncoder should prefer
 * the program's folder, then follow the order of PATH, and pass over entries that cannot be run.
 * PATH belongs to the whole process, so each case changes it only for its own duration.
 */
#include "production/EncoderLocator.h"
#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace korvane;

namespace {

// What one folder holds under the name "mencoder".
enum class Entry { None, Executable, PlainFile, Folder };

// Returns void because the ASSERT macros leave the function with a plain return.
void Make(const QString& folder, Entry entry) {
    const QString path = folder + "/mencoder";
    switch (entry) {
    case Entry::None:
        break;
    case Entry::Folder:
        ASSERT_TRUE(QDir().mkpath(path));
        break;
    case Entry::Executable:
    case Entry::PlainFile: {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/false\n");
        file.close();
        // A newly created file has no execute permission, so PlainFile is left as it is and only
        // Executable gets the owner's bit.
        if (entry == Entry::Executable) {
            ASSERT_TRUE(
                file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        break;
    }
    }
}

class PathOverride {
public:
    // qgetenv() gives an empty array for an unset variable as well as for an empty one. The
    // separate flag lets the destructor unset PATH again where it was not set before.
    explicit PathOverride(const QByteArray& path)
        : saved_(qgetenv("PATH")), had_(qEnvironmentVariableIsSet("PATH")) {
        qputenv("PATH", path);
    }
    ~PathOverride() {
        if (had_)
            qputenv("PATH", saved_);
        else
            qunsetenv("PATH");
    }

private:
    QByteArray saved_;
    bool had_;
};

TEST(FindEncoder, PrefersProgramFolderThenFirstOnPath) {
    enum class Found { Nothing, App, First, Second };
    struct Case {
        const char* name;
        Entry app, first, second;
        Found found;
    };
    const Case cases[] = {
        {"beside the program", Entry::Executable, Entry::Executable, Entry::None, Found::App},
        {"not executable beside the program", Entry::PlainFile, Entry::None, Entry::Executable,
         Found::Second},
        {"folders are not programs", Entry::Folder, Entry::Folder, Entry::Executable,
         Found::Second},
        {"first PATH entry wins", Entry::None, Entry::Executable, Entry::Executable, Found::First},
        {"nowhere", Entry::PlainFile, Entry::Folder, Entry::None, Found::Nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        // The space in one folder name shows that it does not split a PATH entry.
        const QString app = root.filePath("app"), first = root.filePath("bin one"),
                      second = root.filePath("bin2");
        for (const QString& folder : {app, first, second})
            ASSERT_TRUE(QDir().mkpath(folder));
        Make(app, c.app);
        Make(first, c.first);
        Make(second, c.second);
        // Empty entries are skipped, not taken as the current folder.
        const PathOverride path(QFile::encodeName("::" + first + "::" + second + ":"));

        const std::optional<QString> encoder = FindEncoder(app);
        switch (c.found) {
        case Found::Nothing:
            // If something is found after all, its path is printed with the failure.
            EXPECT_FALSE(encoder.has_value()) << encoder.value_or("").toStdString();
            break;
        case Found::App:
            EXPECT_EQ(encoder, app + "/mencoder");
            break;
        case Found::First:
            EXPECT_EQ(encoder, first + "/mencoder");
            break;
        case Found::Second:
            EXPECT_EQ(encoder, second + "/mencoder");
            break;
        }
    }
}

} // namespace
