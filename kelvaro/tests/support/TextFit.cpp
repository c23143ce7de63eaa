/*
 * Measures texts against the room their widgets give them and reports each one that does not fit
 * as a readable line; an empty list means that no problem was found. A message request is built
 * into a real box, shown briefly so that it takes its size, and then checked like any window by
 * its labels and buttons, and also against the screen. Menus are measured apart, entry by entry.
 */
#include "support/TextFit.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QScreen>
#include <QTextDocument>

namespace ktest {

namespace {

QString quoted(const QString &text) { return QLatin1Char('"') + text.simplified() + QLatin1Char('"'); }

QString size(const QRect &r) { return QStringLiteral("%1 x %2").arg(r.width()).arg(r.height()); }

// The room of a label's text: its contents less its margin and indent.
QRect textRoom(const QLabel *label) {
    QRect room = label->contentsRect();
    const int m = label->margin();
    room.adjust(m, m, -m, -m);
    // A negative indent, the default in Qt, takes nothing off here. Contents of 200 x 40 with
    // margin 5 and indent 10 leave 180 x 30.
    if (label->indent() > 0) room.adjust(label->indent(), 0, 0, 0);
    return room;
}

void checkLabel(QWidget *window, QLabel *label, QStringList &problems) {
    const QString text = label->text();
    // isVisibleTo asks whether the label would show if the window were shown, so a window not yet
    // on the screen can be checked.
    if (text.isEmpty() || !label->isVisibleTo(window)) return;
    const QRect room = textRoom(label);
    QRect need;
    if (label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setDefaultFont(label->font());
        // The document's default margin would be counted as text, though the label's own margin is
        // already off the room.
        document.setDocumentMargin(0);
        document.setHtml(text);
        if (label->wordWrap()) document.setTextWidth(room.width());
        need = QRect(QPoint(0, 0), document.size().toSize());
    } else {
        const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0) | Qt::TextExpandTabs;
        // The very tall rectangle lets wrapped text grow downwards freely, so that too little
        // height shows up in the comparison below.
        need = label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 1 << 20), flags, text);
    }
    if (need.width() > room.width() || need.height() > room.height())
        problems << QStringLiteral("%1 needs %2 and has %3").arg(quoted(text), size(need), size(room));
    // A label with room enough for its text can still stick out of the window.
    const QRect inWindow(label->mapTo(window, room.topLeft()), room.size());
    if (!window->rect().contains(inWindow))
        problems << QStringLiteral("%1 lies outside its window (%2 of %3)")
                        .arg(quoted(text), size(inWindow), size(window->rect()));
}

void checkButton(QWidget *window, QAbstractButton *button, QStringList &problems) {
    const QString text = button->text();
    if (text.isEmpty() || !button->isVisibleTo(window)) return;
    // The text with the icon beside it; the style's padding around them may
    // shrink, so only a text wider than the whole button is cut.
    QString plain = text;
    plain.remove(QLatin1Char('&'));
    // A text of 50 px beside an icon of 16 px needs 50 + 16 + 4 = 70.
    const int need = button->fontMetrics().horizontalAdvance(plain) +
                     (button->icon().isNull() ? 0 : button->iconSize().width() + 4);
    if (need > button->width() || button->fontMetrics().height() > button->height())
        problems << QStringLiteral("button %1 needs %2 px and has %3 x %4")
                        .arg(quoted(text)).arg(need).arg(button->width()).arg(button->height());
}

}  // namespace

QStringList ClippedTexts(QWidget *window) {
    QStringList problems;
    // Before a window is shown its widgets may not have their places yet; activating the layout
    // sets them.
    if (window->layout() != nullptr) window->layout()->activate();
    for (QLabel *label : window->findChildren<QLabel *>()) checkLabel(window, label, problems);
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) checkButton(window, button, problems);
    return problems;
}

// Drops the offscreen platform's note that it cannot pass a fixed size on to
// a window manager (it has none); everything else goes on as before.
QtMessageHandler gPreviousHandler = nullptr;
void quietAboutSizeHints(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (message.contains(QLatin1String("propagateSizeHints"))) return;
    if (gPreviousHandler != nullptr) gPreviousHandler(type, context, message);
}

QStringList ClippedTexts(const MessageRequest &request) {
    const std::unique_ptr<QMessageBox> box = MakeMessageBox(request);
    gPreviousHandler = qInstallMessageHandler(quietAboutSizeHints);
    box->show();  // the box works out its size as it is shown
    // Put back before the checks, so the filter is in place only while the box is being shown.
    qInstallMessageHandler(gPreviousHandler);
    QStringList problems = ClippedTexts(box.get());
    const QRect screen = box->screen()->availableGeometry();
    if (box->width() > screen.width() || box->height() > screen.height())
        problems << QStringLiteral("the box %1 is %2, larger than the screen's %3")
                        .arg(quoted(request.caption), size(box->rect()), size(screen));
    box->hide();
    return problems;
}

QStringList ClippedMenuEntries(QMenu *menu) {
    QStringList problems;
    // Polishing gives the menu its style's font and adjustSize lays out the entries, so
    // actionGeometry has real sizes even for a menu never opened.
    menu->ensurePolished();
    menu->adjustSize();
    for (QAction *action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible()) continue;
        // The submenu's entries are measured in their own menu; the entry that opens it is still
        // measured below.
        if (action->menu() != nullptr) problems << ClippedMenuEntries(action->menu());
        QString text = action->text();
        text.remove(QLatin1Char('&'));
        const int need = menu->fontMetrics().horizontalAdvance(text);
        const QRect room = menu->actionGeometry(action);
        if (need > room.width())
            problems << QStringLiteral("menu entry %1 needs %2 px and has %3").arg(quoted(text)).arg(need).arg(room.width());
    }
    return problems;
}

}  // namespace ktest
