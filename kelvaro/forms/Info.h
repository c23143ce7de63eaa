// A small notice window shown while something slow runs; its caption carries
// the message.
#ifndef KELVARO_INFO_H
#define KELVARO_INFO_H

#include <QDialog>

class TInfoForm : public QDialog {
    Q_OBJECT
public:
    explicit TInfoForm(QWidget *parent = nullptr);

    // Shows the notice (modeless) with the caption and lets it paint.
    void ShowNotice(const QString &caption);
};

#endif
