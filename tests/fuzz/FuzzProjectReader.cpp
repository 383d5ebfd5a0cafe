// Any file content must be read without crashing, and every row that reading
// appends must come with the fields its kind needs.
#include "project/OpenProject.h"
#include "project/TimeCode.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class CheckingTarget final : public korvane::ProjectTarget {
public:
    void clearProject() override { playlist = segments = 0; }
    void appendPlaylistRow(const korvane::PlaylistRow&) override { ++playlist; }
    void appendSegmentRow(const korvane::SegmentRow& row) override {
        ++segments;
        durations.append(row.duration);
    }
    void showError(const QString& message) override {
        if (message.isEmpty())
            std::abort();
    }
    void setProjectPath(const QString& path) override {
        if (path != QLatin1String("/fuzz.kvp"))
            std::abort();
    }
    void forgetProjectPath() override {}
    // A time read from the file stands for what its text says, read again.
    void updateListState() override {
        for (const korvane::TimeCode& d : std::as_const(durations))
            if (korvane::TimeCode::read(d.text()).time() != d.time())
                std::abort();
    }
    int playlist = 0, segments = 0;
    QList<korvane::TimeCode> durations;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckingTarget target;
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    // The callback answers by the parity of the path length, so both answers occur and a saved
    // input replays identically.
    korvane::OpenProjectContent(target, QStringLiteral("/fuzz.kvp"), content,
                                [](const QString& path) { return path.size() % 2 == 0; });
    return 0;
}
