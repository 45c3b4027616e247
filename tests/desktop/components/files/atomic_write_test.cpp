// Files written whole: a write that cannot reach the disk is a failure and changes nothing.
#include "desktop/components/files/atomic_write.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/no_room_for_files.h"
#include "support/temporary_folder.h"

namespace brisel::desktop::components {
namespace {

// Reads a file's bytes for comparison. An absent or unreadable file yields the marker "(missing)",
// so a check against expected content fails visibly instead of matching an empty array.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

TEST(AtomicWrite, AWriteWithoutRoomFailsAndLeavesTheOldFileAndNothingBesideIt) {
    const test_support::TemporaryFolder folder;
    const QString root = QString::fromStdString(folder.path().string());
    const QString path = root + "/entry.desktop";
    ASSERT_TRUE(writeAtomically(path, "old\n"));
    ASSERT_TRUE(writeAtomically(path, "new\n"));
    EXPECT_EQ(contentOf(path), "new\n");

    // Both an existing target and one not yet created are tried. Neither may be replaced, created
    // or left with a temporary file beside it, so the folder, hidden files included, must list
    // only entry.desktop after each attempt.
    for (const QString& target : {path, root + "/never.desktop"}) {
        SCOPED_TRACE(target.toStdString());
        tl::expected<void, QString> written;
        desktop_test::withoutRoomForFiles([&] { written = writeAtomically(target, "what does not fit\n"); });
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().startsWith("cannot write " + target + ": "))
            << written.error().toStdString();
        EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList{"entry.desktop"});
    }
    EXPECT_EQ(contentOf(path), "new\n");

    // A folder that does not exist fails with the same message prefix, without any simulated lack
    // of room.
    const auto unwritable = writeAtomically(root + "/no folder/entry", "x");
    ASSERT_FALSE(unwritable);
    EXPECT_TRUE(unwritable.error().startsWith("cannot write " + root + "/no folder/entry: "));
}

}  // namespace
}  // namespace brisel::desktop::components
