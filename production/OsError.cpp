#include "production/OsError.h"

#include <QCoreApplication>
#include <QString>

#include <string>
#include <system_error>

namespace korvane {

namespace {

// The first line in the interface's language, as one sentence with the code in it.
std::string Describe(int code) {
    if (code == 0)
        return QCoreApplication::translate("korvane::OsError", "OS 函数调用失败").toStdString();
    return QCoreApplication::translate("korvane::OsError", "系统错误，代码：%1.")
               .arg(code)
               .toStdString() +
           "\n" + std::generic_category().message(code);
}

} // namespace

OsError::OsError(int code) : std::runtime_error(Describe(code)), code_(code) {}

} // namespace korvane
