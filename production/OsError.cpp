#include "production/OsError.h"

#include <string>
#include <system_error>

namespace korvane {

namespace {

std::string Describe(int code) {
    if (code == 0)
        return "OS 函数调用失败";
    return "系统错误，代码：" + std::to_string(code) + ".\n" +
           std::generic_category().message(code);
}

} // namespace

OsError::OsError(int code) : std::runtime_error(Describe(code)), code_(code) {}

} // namespace korvane
