// Whether every text of a window is shown whole: each visible label's text
// measured with its font against the room the layout gave it.
#ifndef KELVARO_TESTS_TEXTFIT_H
#define KELVARO_TESTS_TEXTFIT_H

#include <QStringList>

#include "Messages.h"

class QMenu;
class QWidget;

namespace ktest {

// The texts of `window`'s visible labels and buttons that are cut (elided,
// clipped or lying outside the window) after layout, one line each naming
// the text and its room. Empty when every text is shown whole.
QStringList ClippedTexts(QWidget *window);

// The cut texts of the message box the application shows for `request`
// (MakeMessageBox), shown without waiting and laid out on its screen; also a
// line when the box is larger than the screen's free area.
QStringList ClippedTexts(const MessageRequest &request);

// The entries of `menu` (and its submenus) whose text is wider than the room
// the menu gives it.
QStringList ClippedMenuEntries(QMenu *menu);

}  // namespace ktest

#endif
