/*
 * Shows a title-only notice, centred on its parent when that is visible, and runs the event loop
 * once so it appears before the caller blocks; user input stays queued meanwhile.
 */
#include "Info.h"

#include <QCoreApplication>

TInfoForm::TInfoForm(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(QStringLiteral("Please wait..."));
    setFixedSize(282, 25);
    setModal(false);
}

void TInfoForm::ShowNotice(const QString &caption) {
    setWindowTitle(caption);
    if (QWidget *owner = parentWidget(); owner != nullptr && owner->isVisible())
        move(owner->geometry().center() - rect().center());
    show();
    raise();
    // The notice is painted before the slow work starts.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
