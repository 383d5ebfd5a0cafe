#pragma once

#include "project/TimeCode.h"

#include <cstddef>

// "00:00:01.500"_tc: a time code written in a test, read as a project's text is.
inline korvane::TimeCode operator""_tc(const char* text, std::size_t size) {
    return korvane::TimeCode::read(QString::fromUtf8(text, qsizetype(size)));
}
