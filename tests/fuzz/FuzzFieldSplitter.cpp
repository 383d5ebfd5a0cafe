// Any line must split without crashing, and a line made only of quoted
// fields written the way the project writer writes them must split back into
// exactly those fields.
#include "project/FieldSplitter.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList fields = korvane::SplitFields(line);

    // Round trip: quote every field (doubling quotes), join with ">".
    QStringList quoted;
    for (const QString& field : fields) {
        QString f = field;
        f.replace(u'"', QStringLiteral("\"\""));
        quoted.append(u'"' + f + u'"');
    }
    if (!fields.isEmpty() && korvane::SplitFields(quoted.join(u'>')) != fields)
        std::abort();
    return 0;
}
