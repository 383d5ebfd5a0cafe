// Any file content must be probed and scanned without crashing, and what the
// prober reports must hold together.
#include "base/Descriptor.h"
#include "media/MediaProbe.h"

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// One file for the whole run, rewritten for every input.
const QString& InputPath() {
    static const QString path = [] {
        const char* folder = std::getenv("TMPDIR");
        QByteArray name =
            QByteArray(folder && *folder ? folder : "/tmp") + "/korvane-fuzz-XXXXXX.avi";
        const int fd = ::mkstemps(name.data(), 4);
        if (fd < 0)
            std::abort();
        ::close(fd);
        // Gone when the run ends, however it ends, as long as the process is alive to do it.
        static const QByteArray remove = name;
        std::atexit([] { ::unlink(remove.constData()); });
        return QString::fromLocal8Bit(name);
    }();
    return path;
}

void WriteInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(InputPath().toLocal8Bit().constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        std::abort();
    if (!korvane::WriteAll(fd, reinterpret_cast<const char*>(data), size))
        std::abort();
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WriteInput(data, size);
    const korvane::ProbeResult probed = korvane::ProbeFile(InputPath());
    if (probed.ok()) {
        const korvane::MediaInfo& info = *probed.info;
        if (info.videoStream < 0 || info.videoStream >= info.streams.size() ||
            !std::isfinite(info.duration) || info.duration < 0)
            std::abort();
    } else if (probed.error.isEmpty()) {
        std::abort();
    }
    const korvane::PacketScan scan = korvane::ScanPackets(InputPath());
    for (const korvane::StreamScan& stream : scan.streams) {
        if (stream.packets < 0 || stream.zeroSizePackets > stream.packets ||
            stream.keyframes > stream.packets)
            std::abort();
    }
    if (scan.videoStream >= 0 && scan.videoPackets < scan.zeroSizeVideoPackets)
        std::abort();
    return 0;
}
