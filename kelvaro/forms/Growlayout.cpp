/*
 * Works out each position from the stored design rectangle, never from the current one, so
 * repeated resizing does not add up.
 */
#include "Growlayout.h"

#include <algorithm>

#include <QWidget>

void CGrowLayout::Add(QWidget *widget, int anchors) {
    if (widget) items_.push_back({widget, widget->geometry(), anchors});
}

void CGrowLayout::Apply(const QSize &now) const {
    // With a design width of 400, a width of 450 gives 50 and a width of 380 gives 0.
    const int dx = std::max(0, now.width() - design_.width());
    const int dy = std::max(0, now.height() - design_.height());
    for (const Item &item : items_) {
        QRect r = item.design;
        if (item.anchors & MoveX) r.translate(dx, 0);
        if (item.anchors & MoveY) r.translate(0, dy);
        if (item.anchors & GrowX) r.setWidth(r.width() + dx);
        if (item.anchors & GrowY) r.setHeight(r.height() + dy);
        item.widget->setGeometry(r);
    }
}
