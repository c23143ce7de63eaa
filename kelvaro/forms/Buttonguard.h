// Guards for the wizards' page buttons. A double-click is two presses; when
// the first one turns the page, the second would press whatever button now
// sits under the mouse. GuardAgainstDoubleClick makes a button ignore the
// second press of a double-click (a deliberate second click after the
// double-click interval still counts). Window thread.
#ifndef KELVARO_BUTTONGUARD_H
#define KELVARO_BUTTONGUARD_H

class QAbstractButton;

void GuardAgainstDoubleClick(QAbstractButton *button);

#endif
