// Lets a dialog laid out at fixed positions grow: each widget added keeps its
// design geometry, and when the dialog is larger than designed it moves with
// the right or bottom edge, or stretches with it. Window thread.
#ifndef KELVARO_GROWLAYOUT_H
#define KELVARO_GROWLAYOUT_H

#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

class CGrowLayout {
public:
    enum Anchor { MoveX = 1, MoveY = 2, GrowX = 4, GrowY = 8 };

    // The dialog's design size: the least it can be.
    explicit CGrowLayout(QSize design) : design_(design) {}
    // `widget` as placed now (its design geometry), with the anchors given.
    void Add(QWidget *widget, int anchors);
    // Places every widget for the dialog's size `now`.
    void Apply(const QSize &now) const;

private:
    struct Item {
        QWidget *widget;
        QRect design;
        int anchors;
    };
    QSize design_;
    std::vector<Item> items_;
};

#endif
