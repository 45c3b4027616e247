#include "desktop/components/files/atomic_write.h"

#include <QSaveFile>

namespace brisel::desktop::components {

tl::expected<void, QString> writeAtomically(const QString& path, const QByteArray& contents) {
    QSaveFile file(path);
    // A small write only fills Qt's buffer; on a full disk it fails where the buffer is flushed. The
    // commit of Qt 6.4 flushes last and renames the new file into place even when that flush failed (an
    // empty file then replaces the old one), so the flush happens here, before the commit.
    if (file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.flush() &&
        file.commit()) {
        return {};
    }
    const QString reason = file.errorString();
    file.cancelWriting();  // the new file is removed with `file`
    return tl::unexpected(QStringLiteral("cannot write %1: %2").arg(path, reason));
}

}  // namespace brisel::desktop::components
