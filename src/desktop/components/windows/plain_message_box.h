// Message boxes whose every text shows as it is written, never as markup, and whose informative text
// fits on the screen.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringView>

namespace brisel::desktop::components {

// The most of an informative text that a message box shows: lines, and characters in all. Within
// them the box with its buttons stays within a small screen.
inline constexpr qsizetype kMostAlertLines = 12;
inline constexpr qsizetype kMostAlertLength = 1000;

// `text` cut to the bounds above: "…" ends a line cut short, and "…" on a line of its own stands for
// lines left out. Any other text comes back as it is. Any thread.
QString fittedAlertText(QStringView text);

// Sets the box's informative text, cut by fittedAlertText, and shows it, and the box's main text, as
// plain text, character for character: a message box applies its text format to the main text only,
// and its informative label reads anything that looks like markup as rich text, whose links open in
// another program. The informative text shows in a read-only view in place of the box's own label; it
// wraps between words, and within a word that is wider than the box (a long version or address), so
// the box stays on the screen. It can be selected and copied as it is. Every alert's informative text
// goes through here. Main thread.
void setPlainInformativeText(QMessageBox& box, const QString& informativeText);

}  // namespace brisel::desktop::components
