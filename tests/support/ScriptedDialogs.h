/*
 * Replaces real dialogs with queues that a test fills beforehand and logs that it reads
 * afterwards. A box or dialog that needs an answer logs its request first, then takes the front
 * entry of its own queue. When that queue is empty, the test gets a failure and the caller gets
 * the cancelling answer, so the code under test runs on to its end. Boxes pass through record(),
 * which also calls the onShown hook; file and folder dialogs and opened addresses are logged
 * without it.
 */
#pragma once

#include "ui/Dialogs.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace korvane::test {

// Answers every box and file dialog from a script and records what was shown,
// so no test ever waits on a real modal window.
class ScriptedDialogs : public Dialogs {
public:
    enum class Kind { Error, Message, Question, Offer };
    struct Shown {
        Kind kind;
        QString text;
    };

    void showError(QWidget*, const QString& text) override { record({Kind::Error, text}); }
    void showMessage(QWidget*, const QString& text) override { record({Kind::Message, text}); }
    Answer askYesNoCancel(QWidget*, const QString& text) override {
        // The hook runs inside record(), before the queue is looked at, so it can still push the
        // answer to this very question.
        record({Kind::Question, text});
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << text.toStdString();
            return Answer::Cancel;
        }
        const Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    bool offer(QWidget*, const QString& text, const QString& action) override {
        record({Kind::Offer, text});
        offeredActions.append(action);
        if (offerAnswers.empty()) {
            ADD_FAILURE() << "unexpected offer: " << text.toStdString();
            return false;
        }
        const bool taken = offerAnswers.front();
        offerAnswers.pop_front();
        return taken;
    }
    QStringList runOpenDialog(QWidget*, FileDialogSettings& settings) override {
        // Copied before fileName is changed below, so the log keeps the settings the dialog was
        // opened with.
        openRequests.push_back(settings);
        if (openAnswers.empty()) {
            ADD_FAILURE() << "unexpected open dialog";
            return {};
        }
        QStringList chosen = openAnswers.front();
        openAnswers.pop_front();
        // An empty list leaves settings.fileName as it was; with "a" and "b" queued, fileName
        // becomes "a" and both are returned.
        if (!chosen.isEmpty())
            settings.fileName = chosen.first();
        return chosen;
    }
    std::optional<QString> runSaveDialog(QWidget*, FileDialogSettings& settings) override {
        saveRequests.push_back(settings);
        if (saveAnswers.empty()) {
            ADD_FAILURE() << "unexpected save dialog";
            return std::nullopt;
        }
        std::optional<QString> chosen = saveAnswers.front();
        saveAnswers.pop_front();
        if (chosen)
            settings.fileName = *chosen;
        return chosen;
    }
    std::optional<QString> runFolderDialog(QWidget*, const QString& startFolder) override {
        folderRequests.append(startFolder);
        if (folderAnswers.empty()) {
            ADD_FAILURE() << "unexpected folder dialog";
            return std::nullopt;
        }
        // Both values are read before pop_front() destroys the entry. The flag is kept apart
        // because value_or() turns a cancel into an empty string, while a queued empty string must
        // still come back as a choice.
        const bool cancelled = !folderAnswers.front();
        const QString chosen = folderAnswers.front().value_or(QString());
        folderAnswers.pop_front();
        return cancelled ? std::nullopt : std::optional<QString>(chosen);
    }
    void openAddress(const QString& address) override { openedAddresses.append(address); }

    void record(const Shown& box) {
        // Logged before the hook runs, so the hook finds its own box as the last entry. It is
        // passed the caller's object, not the vector's element, so further boxes recorded from the
        // hook cannot invalidate it.
        shown.push_back(box);
        if (onShown)
            onShown(box);
    }

    QStringList texts(Kind kind) const {
        QStringList result;
        for (const Shown& s : shown)
            if (s.kind == kind)
                result.append(s.text);
        return result;
    }
    QStringList errors() const { return texts(Kind::Error); }

    // Runs while a box is "open", as a user acting then would.
    std::function<void(const Shown&)> onShown;

    std::vector<Shown> shown;
    std::deque<Answer> answers;
    std::deque<bool> offerAnswers; // true: the offered button, false: Cancel
    QStringList offeredActions;
    std::deque<QStringList> openAnswers;            // empty list: cancelled
    std::deque<std::optional<QString>> saveAnswers; // nullopt: cancelled
    std::vector<FileDialogSettings> openRequests;   // settings as each dialog opened
    std::vector<FileDialogSettings> saveRequests;
    std::deque<std::optional<QString>> folderAnswers; // nullopt: cancelled
    QStringList folderRequests;                       // the folder each one opened at
    QStringList openedAddresses;
};

} // namespace korvane::test
