#pragma once

#include <QStringList>
#include <QStringView>

namespace korvane {

// Splits one project-file line into fields: ">" separates, a double quote
// groups (two in a row stand for one), and outside quotes any character from
// code 1 to 32 also ends a field. An empty or blank line gives no field.
QStringList SplitFields(QStringView line);

} // namespace korvane
