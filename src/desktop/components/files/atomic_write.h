// Writing a file whole: the new content goes into a new file beside the old one, is flushed and
// checked, and only then replaces the old file. The desktop programs write every file they keep this
// way (the autostart entry, the crash database's session files and reports).
#pragma once

#include <QByteArray>
#include <QString>
#include <tl/expected.hpp>

namespace brisel::desktop::components {

// Makes `contents` the whole content of the file at `path`. On any failure (a full disk, a folder that
// cannot be written) the old file stays as it was, or stays missing, and nothing is left beside it.
// Errors: "cannot write <path>: <the system's reason>".
tl::expected<void, QString> writeAtomically(const QString& path, const QByteArray& contents);

}  // namespace brisel::desktop::components
