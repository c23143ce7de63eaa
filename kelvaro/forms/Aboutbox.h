// The Help > About box: the program, its version and the libraries it uses.
#ifndef KELVARO_ABOUTBOX_H
#define KELVARO_ABOUTBOX_H

#include <QString>

class QWidget;

// The version of the program.
QString ProgramVersion();
// The box's text: the program with its version, then one line per library
// with the version it runs with where the library tells it.
QString AboutText();
// Shows the box (through the message presenter, so tests can read it).
void ShowAboutBox(QWidget *parent);

#endif
