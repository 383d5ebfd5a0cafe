#pragma once

#include "support/RunTool.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <gtest/gtest.h>

namespace korvane::test {

// The JSON object a tool printed; an output that is no JSON fails the test, showing it.
inline QJsonObject ParseJson(const ToolRun& run) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError)
        << error.errorString().toStdString() << "\n"
        << run.out.toStdString() << run.err.toStdString();
    return document.object();
}

} // namespace korvane::test
