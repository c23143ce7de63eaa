#include "Messages.h"

#include <algorithm>
#include <atomic>

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>

#include "Windowthread.h"

namespace {

class QtMessagePresenter : public CMessagePresenter {
public:
    QMessageBox::StandardButton present(const MessageRequest &r) override {
        const std::unique_ptr<QMessageBox> box = MakeMessageBox(r);
        return static_cast<QMessageBox::StandardButton>(box->exec());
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
    return showMessageWithDetails(icon, caption, text, QString(), buttons, parent);
}

std::unique_ptr<QMessageBox> MakeMessageBox(const MessageRequest &r) {
    auto box = std::make_unique<QMessageBox>(r.icon, r.caption, r.text, r.buttons, r.parent);
    if (!r.details.isEmpty()) box->setInformativeText(r.details);
    // Wide enough for the whole caption in the title bar, and for lines of
    // up to about 60 characters (a file's path) before they wrap: a spacer
    // under the texts, so that the box's own layout still wraps them and
    // sizes itself to hold them.
    const QFontMetrics metrics(QApplication::font());
    int widest = 0;
    for (const QString &line : (r.text + QLatin1Char('\n') + r.details).split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const int width = std::max(MessageBoxWidthForCaption(r.caption),
                               std::min(widest, metrics.averageCharWidth() * 60) + 60);
    if (auto *grid = qobject_cast<QGridLayout *>(box->layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    return box;
}

int MessageBoxWidthForCaption(const QString &caption) {
    // The title bar's font is the window system's; the application font with
    // room for the icon and the title bar's buttons is a fair measure.
    const QFontMetrics metrics(QApplication::font());
    return metrics.horizontalAdvance(caption) + 120;
}

QMessageBox::StandardButton showMessageWithDetails(QMessageBox::Icon icon, const QString &caption,
                                                   const QString &text, const QString &details,
                                                   QMessageBox::StandardButtons buttons,
                                                   QWidget *parent) {
    MessageRequest request{icon, caption, text, buttons, parent, details};
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    runOnWindowThreadAndWait([&] { answer = gPresenter.load()->present(request); });
    return answer;
}

void showError(const QString &caption, const QString &text, QWidget *parent) {
    showMessage(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
}

void showError(const QString &caption, const QString &text, const QString &details,
               QWidget *parent) {
    showMessageWithDetails(QMessageBox::Critical, caption, text, details, QMessageBox::Ok, parent);
}

bool askYesNo(const QString &caption, const QString &text, QWidget *parent) {
    return showMessage(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                       parent) == QMessageBox::Yes;
}
