#include "Buttonguard.h"

#include <QAbstractButton>
#include <QEvent>
#include <QObject>

namespace {

class CDoubleClickFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // The second press of a double-click arrives as a double-click event;
        // the release after it finds the button up and so clicks nothing.
        if (event->type() == QEvent::MouseButtonDblClick) return true;
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void GuardAgainstDoubleClick(QAbstractButton *button) {
    if (!button) return;
    button->installEventFilter(new CDoubleClickFilter(button));
}
