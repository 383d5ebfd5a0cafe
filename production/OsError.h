#pragma once

#include <stdexcept>

namespace korvane {

// An operating-system call failed. The message is the one the user sees in
// the error box: "系统错误，代码：<code>." and the system's text for the code on
// the next line, or "OS 函数调用失败" when there is no code; the first line in the
// interface's language where the program has installed a translation.
class OsError : public std::runtime_error {
public:
    explicit OsError(int code);
    int code() const noexcept { return code_; }

private:
    int code_;
};

} // namespace korvane
