#include "desktop/components/windows/plain_message_box.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QScreen>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <memory>

namespace brisel::desktop::components {

namespace {

constexpr QChar kEllipsis(0x2026);
// The object names of the box's own informative label (Qt's) and of the view that shows its text.
constexpr const char* kInformativeLabelName = "qt_msgbox_informativelabel";
constexpr const char* kInformativeViewName = "brisel_informative_text";

// The first `length` code units of `line`, without the first half of a character cut in two.
QStringView wholeCharacters(QStringView line, qsizetype length) {
    QStringView head = line.left(length);
    if (!head.isEmpty() && head.back().isHighSurrogate()) {
        head.chop(1);
    }
    return head;
}

// The informative text of a message box, read-only, looking like a label: it wraps between words and,
// where a word is wider than the view, inside the word, so no text is hidden and none has to be
// changed to fit. Its height follows its width.
class InformativeTextView : public QTextEdit {
  public:
    InformativeTextView(const QString& text, QWidget* parent) : QTextEdit(parent) {
        setObjectName(QString::fromLatin1(kInformativeViewName));
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFocusPolicy(Qt::ClickFocus);  // the box's default button keeps the keyboard
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        viewport()->setAutoFillBackground(false);  // the box's own background, as behind a label
        document()->setDocumentMargin(0);
        setPlainText(text);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }

    int heightForWidth(int width) const override {
        const std::unique_ptr<QTextDocument> laidOut(document()->clone());
        laidOut->setDefaultTextOption(document()->defaultTextOption());
        laidOut->setTextWidth(std::max(width - 2 * frameWidth(), 1));
        return static_cast<int>(std::ceil(laidOut->size().height())) + 2 * frameWidth();
    }

    // As wide as the longest line, up to half the screen; the box may make it narrower or wider.
    QSize sizeHint() const override {
        const std::unique_ptr<QTextDocument> laidOut(document()->clone());
        laidOut->setTextWidth(-1);
        const int natural = static_cast<int>(std::ceil(laidOut->idealWidth())) + 2 * frameWidth();
        const int widest =
            std::max(fontMetrics().averageCharWidth() * 20, screen()->availableGeometry().width() / 2);
        const int width = std::min(natural, widest);
        return {width, heightForWidth(width)};
    }

    QSize minimumSizeHint() const override { return sizeHint(); }
};

// Puts the view in the place of the box's informative label in the box's layout, which the box makes
// anew on some changes; at each showing, before the box sizes itself.
class InformativeViewPlacement : public QObject {
  public:
    explicit InformativeViewPlacement(QMessageBox& messageBox) : QObject(&messageBox), box(messageBox) {
        box.installEventFilter(this);
        place();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &box && event->type() == QEvent::Show) {
            place();
        }
        return false;
    }

    void place() {
        auto* label = box.findChild<QLabel*>(QString::fromLatin1(kInformativeLabelName));
        auto* view = box.findChild<QTextEdit*>(QString::fromLatin1(kInformativeViewName));
        auto* grid = qobject_cast<QGridLayout*>(box.layout());
        if (label == nullptr || view == nullptr || grid == nullptr || grid->indexOf(label) < 0) {
            return;
        }
        delete grid->replaceWidget(label, view);
        label->hide();  // keeps the text: the box's copy (Ctrl+C) and its informativeText() read it
        view->show();
    }

  private:
    QMessageBox& box;
};

}  // namespace

QString fittedAlertText(QStringView text) {
    QString fitted;
    qsizetype lines = 0;
    qsizetype taken = 0;  // characters of `text` in `fitted`
    while (true) {
        const qsizetype newline = text.indexOf(u'\n');
        const QStringView line = newline < 0 ? text : text.left(newline);
        if (line.size() > kMostAlertLength - taken) {
            fitted += wholeCharacters(line, kMostAlertLength - taken);
            fitted += kEllipsis;
            return fitted;
        }
        fitted += line;
        if (newline < 0) {
            return fitted;
        }
        text = text.mid(newline + 1);
        taken += line.size() + 1;
        if (++lines == kMostAlertLines || taken >= kMostAlertLength) {
            if (!text.isEmpty()) {
                fitted += u'\n';
                fitted += kEllipsis;
            }
            return fitted;
        }
        fitted += u'\n';
    }
}

void setPlainInformativeText(QMessageBox& box, const QString& informativeText) {
    box.setTextFormat(Qt::PlainText);
    const QString fitted = fittedAlertText(informativeText);
    box.setInformativeText(fitted);
    // The informative label is made by the first non-empty informative text.
    for (QLabel* label : box.findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
    }
    if (auto* view = box.findChild<QTextEdit*>(QString::fromLatin1(kInformativeViewName))) {
        view->setPlainText(fitted);
        return;
    }
    new InformativeTextView(fitted, &box);  // owned by the box, as its labels are
    new InformativeViewPlacement(box);
}

}  // namespace brisel::desktop::components
