#include "Messages.h"

#include <atomic>

#include "Windowthread.h"

namespace {

class QtMessagePresenter : public CMessagePresenter {
public:
    QMessageBox::StandardButton present(const MessageRequest &r) override {
        QMessageBox box(r.icon, r.caption, r.text, r.buttons, r.parent);
        return static_cast<QMessageBox::StandardButton>(box.exec());
    }
};

QtMessagePresenter gQtPresenter;
std::atomic<CMessagePresenter *> gPresenter{&gQtPresenter};

}  // namespace

CMessagePresenter *setMessagePresenter(CMessagePresenter *presenter) {
    CMessagePresenter *previous = gPresenter.exchange(presenter ? presenter : &gQtPresenter);
    return previous == &gQtPresenter ? nullptr : previous;
}

QMessageBox::StandardButton showMessage(QMessageBox::Icon icon, const QString &caption,
                                        const QString &text, QMessageBox::StandardButtons buttons,
                                        QWidget *parent) {
    MessageRequest request{icon, caption, text, buttons, parent};
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    runOnWindowThreadAndWait([&] { answer = gPresenter.load()->present(request); });
    return answer;
}

void showError(const QString &caption, const QString &text, QWidget *parent) {
    showMessage(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
}

bool askYesNo(const QString &caption, const QString &text, QWidget *parent) {
    return showMessage(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                       parent) == QMessageBox::Yes;
}
